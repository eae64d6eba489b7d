// A pair read through a view geometry: the left view as it is, the right
// view resampled onto the left view's frame (resample.h). Output row y needs
// a band of the right view's rows around where the geometry puts it, which
// may lie ahead of row y, so both views' rows are held in rings of packed
// rows (3 bytes a pixel, 6 at 16 bits): the right ring as deep as the band
// plus the vertical shift behind it, the left one as deep as the right
// view's rows lie ahead. Memory is flat in the picture's height.
#pragma once

#include "corvane.h"
#include "pair_input.h"
#include "resample.h"
#include "view_geometry.h"

struct corrected_pair {
  homography source_map{};
  frame_size view{};
  packed_ring left_ring{}, right_ring{};
  int rows_read = 0;
  rgb_pixel* left_row = nullptr;  // the rows handed out last
  rgb_pixel* right_row = nullptr;
  int row_capacity = 0;
  size_t ring_bytes = 0;  // what the rings hold now, to grow them when a frame needs more
};

// Gets ready for a frame of the input's size; allocates what it needs.
void begin_corrected_pair(corrected_pair* pair, const view_geometry& geometry, frame_size view,
                          unsigned maxval);

// The rows of output row y (rows in increasing order): the left view's row
// y, and the right view corrected, or nullptr where the right view reaches
// no part of the row. Reads the input as far as they need.
void corrected_rows(corrected_pair* pair, pair_input* input, int y, const rgb_pixel** left,
                    const rgb_pixel** right);

// Reads the rest of the frame's rows, so that the next frame can begin.
void finish_corrected_pair(corrected_pair* pair, pair_input* input);

// Frees the rings and rows.
void release_corrected_pair(corrected_pair* pair);
