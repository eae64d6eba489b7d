// Each input format has its reader: the functions that the public reading
// calls go through, chosen for each image of a stream from its first bytes.
// Every function returns false after a failure, which it recorded in the
// stream; the public functions report it.
#pragma once

#include "corvane.h"

struct pm_stream;

struct image_reader {
  const char* name;  // for reports: "PNM", "JPEG", "PNG"
  // Reads the header of an image whose first bytes are still unread: sets
  // the stream's width, height, maxval and format.
  bool (*begin)(pm_stream* s);
  // Decodes the next row into the stream's width pixels.
  bool (*read_row)(pm_stream* s, rgb_pixel* row);
  // Skips count rows; scratch has room for one row.
  bool (*skip_rows)(pm_stream* s, rgb_pixel* scratch, int count);
  // After the last row: reads and checks what ends the image, releases the
  // decoder, and tells whether another image follows in the stream.
  bool (*next_image)(pm_stream* s, bool* another);
  // Releases the decoder's state (after a failure too); the stream's
  // codec_end.
  void (*end)(pm_stream* s);
  // Whether the image's rows come as 8-bit RGB bytes, and then the next row
  // as they come, three bytes a pixel; nullptr where they never do.
  bool (*packs_rows)(const pm_stream* s);
  bool (*read_packed_row)(pm_stream* s, unsigned char* row);
};

// Skips count rows by reading them into scratch: for formats that cannot
// seek.
bool reader_skip_by_reading(pm_stream* s, rgb_pixel* scratch, int count);
