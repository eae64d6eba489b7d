// A program's own source of rows (pm_openrowsource) read as any picture:
// each of its frames a picture of 8-bit RGB rows.
#pragma once

#include "files/image_reader.h"

extern const image_reader row_source_reader;

// Frees what the reader kept of a source's stream, with the stream.
void free_row_source_state(pm_stream* s);
