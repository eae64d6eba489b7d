// Walking a JPEG inside a larger file without decoding it: its segments,
// each scan's entropy-coded data, up to its end marker. For files that hold
// several pictures one after another, where nothing but the pictures
// themselves says where each ends.
#pragma once

#include <cstdint>

#include "files/stream.h"

struct jpeg_extent {
  uint64_t start = 0, end = 0;  // the file offsets of its SOI and just past its EOI
  int width = 0, height = 0;
  int components = 0;  // 1 for grey, 3 for colour
};

// Walks the JPEG that starts at start in a seekable stream; false where no
// JPEG starts there or it ends before its end marker (with *cut_short set
// when it began well). Reads are bounded by the file; a segment's length is
// checked before it is skipped.
bool walk_jpeg(pm_stream* s, uint64_t start, jpeg_extent* out, bool* cut_short);

// The offset of the next "FF D8 FF" at or after from, or UINT64_MAX at the
// end of the file.
uint64_t next_jpeg_start(pm_stream* s, uint64_t from);

// The size of the JPEG that starts at start, from its frame header, without
// walking its scans; false where none starts there.
bool read_jpeg_frame_size(pm_stream* s, uint64_t start, int* width, int* height);

// How many JPEGs follow one another from the start of a seekable stream,
// each walked to its end marker: to tell a user what a file holds. One
// pass over the file: after bytes that only looked like a JPEG's start,
// the search goes on from as far as their walk read.
struct stacked_jpegs {
  int pictures = 0;        // whole JPEGs, the first included
  bool cut_short = false;  // a JPEG begins but the file ends inside it
};
stacked_jpegs count_stacked_jpegs(pm_stream* s);
