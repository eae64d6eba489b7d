// The JPEG and PNG codecs behind the row interface. Each is built only when
// its library was found; otherwise its functions report that it is missing.
#pragma once

#include "corvane.h"

// Reads the header of a JPEG whose first two bytes (0xFF 0xD8) are still
// unread at the stream's position; sets the stream's size and maxval (255).
void jpeg_begin_reading(pm_stream* stream);
// Decodes the next row into width pixels.
void jpeg_read_row(pm_stream* stream, rgb_pixel* row);

// As for JPEG, for a PNG whose eight-byte signature is still unread; maxval
// is 255, or 65535 for 16-bit images. Alpha is dropped.
void png_begin_reading(pm_stream* stream);
void png_read_row(pm_stream* stream, rgb_pixel* row);

// Writes the PNG header for the stream's size and maxval: 8 bits a sample
// for maxval 255 or below, 16 otherwise, scaled from 0..maxval to the full
// range when maxval is not 255 or 65535.
void png_begin_writing(pm_stream* stream);
void png_write_row(pm_stream* stream, const rgb_pixel* row);
// After the last row: ends the PNG.
void png_finish_writing(pm_stream* stream);

// Whether each codec was built in.
bool jpeg_built_in();
bool png_built_in();
