// The PPM writer behind ppm_writeppminit and ppm_writeppmrow: raw (P6) or
// plain (P3), as the stream's header says.
#pragma once

#include "corvane.h"

struct pm_stream;

// Writes the header for the stream's size, maxval and form. Each returns
// false after a failure that it recorded in the stream.
bool pnm_write_header(pm_stream* s);

// Writes one row of the stream's width; a sample above maxval is recorded
// as a failure before any of the row is written.
bool pnm_write_row(pm_stream* s, const rgb_pixel* row);
