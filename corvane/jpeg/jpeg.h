// JPEG through libjpeg-turbo, built in where it was found; otherwise each
// call reports that it is missing.
#pragma once

#include "corvane.h"
#include "files/image_reader.h"

struct pm_stream;

extern const image_reader jpeg_reader;

// Writes the JPEG header for the stream's size (pm_writejpeg): 8 bits a
// sample, other maxvals scaled to 0..255 with rounding, 4:4:4, at the
// stream's quality. Each returns false after a failure that it recorded in
// the stream. The stream's codec_end ends the JPEG.
bool jpeg_begin_writing(pm_stream* stream);
bool jpeg_write_row(pm_stream* stream, const rgb_pixel* row);

// Whether libjpeg-turbo was built in.
bool jpeg_built_in();
