// PNG through libspng, built in where it was found; otherwise each call
// reports that it is missing.
#pragma once

#include "corvane.h"
#include "files/image_reader.h"

struct pm_stream;

extern const image_reader png_reader;

// Writes the PNG header for the stream's size and maxval: 8 bits a sample
// for maxval 255 or below, 16 otherwise, scaled from 0..maxval to the full
// range when maxval is not 255 or 65535. Each returns false after a failure
// that it recorded in the stream. The stream's codec_end ends the PNG.
bool png_begin_writing(pm_stream* stream);
bool png_write_row(pm_stream* stream, const rgb_pixel* row);

// Whether libspng was built in.
bool png_built_in();
