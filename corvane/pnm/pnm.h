// The PBM, PGM and PPM reader's parts: its header, its rows, and the
// reader table that joins them (pnm_reader.cpp).
#pragma once

#include "corvane.h"
#include "files/image_reader.h"

struct pm_stream;

extern const image_reader pnm_reader;

// Reads a PNM header at the stream's position; all limits are checked here,
// before any row is read or allocated.
bool pnm_read_header(pm_stream* s);

// Reads the next row of the stream's image into width pixels.
bool pnm_read_row(pm_stream* s, rgb_pixel* row);

// Whether the stream's rows are raw 8-bit PPM ones, which pnm_read_packed_row
// copies straight into a packed row (three bytes a pixel).
bool pnm_reads_packed(const pm_stream* s);
bool pnm_read_packed_row(pm_stream* s, unsigned char* row);
