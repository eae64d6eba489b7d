// What the JPEG and PNG codecs share with the rest of the library: the PNG
// writer behind the PPM writer's calls, which codecs were built in, and the
// memory limit for pictures that must be decoded whole. Each codec is built
// only when its library was found; otherwise it reports that it is missing.
#pragma once

#include <cstdint>

#include "corvane.h"

struct pm_stream;

// Writes the PNG header for the stream's size and maxval: 8 bits a sample
// for maxval 255 or below, 16 otherwise, scaled from 0..maxval to the full
// range when maxval is not 255 or 65535. Each returns false after a failure
// that it recorded in the stream. The stream's codec_end ends the PNG.
bool png_begin_writing(pm_stream* stream);
bool png_write_row(pm_stream* stream, const rgb_pixel* row);

// The same for JPEG (pm_writejpeg): 8 bits a sample, other maxvals scaled
// to 0..255 with rounding, 4:4:4, at the stream's quality.
bool jpeg_begin_writing(pm_stream* stream);
bool jpeg_write_row(pm_stream* stream, const rgb_pixel* row);

// Whether each codec was built in.
bool jpeg_built_in();
bool png_built_in();

// Records that a picture of the kind named needs more memory than the
// limit allows when held whole, and how to raise it; returns false.
bool pm_fail_memory_limit(pm_stream* stream, const char* kind, uint64_t needed_bytes);
