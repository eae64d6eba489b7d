// A pair read through its views' geometry: the left view as it is, or
// corrected too, and the right view resampled onto the left view's frame
// (resample.h). Output row y needs
// a band of the right view's rows around where the geometry puts it, which
// may lie ahead of row y, so both views' rows are held in rings of packed
// rows (3 bytes a pixel, 6 at 16 bits): the right ring as deep as the band
// plus the vertical shift behind it, the left one as deep as the right
// view's rows lie ahead, each with room for a batch of output rows made at
// once. Memory is flat in the picture's height.
#pragma once

#include "corvane.h"
#include "pair_input.h"
#include "resample.h"
#include "view_geometry.h"

struct corrected_pair {
  pm_context* context = nullptr;
  source_warp source_map{};  // the right view's
  source_warp left_map{};    // the left view's, where it is corrected too
  bool left_corrected = false;
  frame_size view{};
  packed_ring left_ring{}, right_ring{};
  int rows_read = 0;
  size_t ring_bytes = 0;  // what the rings hold now, to grow them when a frame needs more
};

// Gets ready for a frame of the input's size, for batches of up to batch
// output rows; allocates what it needs.
pm_status begin_corrected_pair(pm_context* ctx, corrected_pair* pair, const view_geometry& left,
                               const view_geometry& right, frame_size view, unsigned maxval,
                               int batch);

// Reads the input as far as output rows up to y need (rows in increasing
// order, at most a batch past the last row made).
pm_status read_for_row(corrected_pair* pair, pair_input* input, int y);

// Reports an internal error unless every row that output row y needs is
// still held (the rings are deep enough for that).
bool rows_held(const corrected_pair& pair, int y);

// The rows of output row y, from what was read: the left view's row y (or
// the left view corrected) in left, and the right view corrected in right;
// false where the right view reaches no part of the row. Only reads the rings: threads may make
// rows of one batch at once, each with its own rows.
bool corrected_rows_at(const corrected_pair& pair, int y, rgb_pixel* left, rgb_pixel* right);

// The same for an 8-bit pair, packed (three bytes a pixel): left points at
// the left view's row as held, or at left_room with the left view corrected
// there; right gets the corrected row.
bool corrected_packed_rows_at(const corrected_pair& pair, int y, const unsigned char** left,
                              unsigned char* left_room, unsigned char* right);

// Reads the rest of the frame's rows, so that the next frame can begin.
pm_status finish_corrected_pair(corrected_pair* pair, pair_input* input);

// Frees the rings.
void release_corrected_pair(corrected_pair* pair);
