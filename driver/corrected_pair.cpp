/*
 * Streams a frame of two views while holding only a band of rows in memory. begin_corrected_pair
 * sizes the rings for the map and the frame, corrected_rows reads ahead into them and serves one
 * output row, and finish_corrected_pair drains what is left of the input. rows_read ties these
 * together: it counts the rows taken from the input in this frame, so the frame must be finished
 * before the next begin sets it to zero.
 */
#include "corrected_pair.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// How far ahead of row y the input must be read for output row y, and the
// depth of both rings that this asks for.
struct ring_depths {
  int left = 1, right = 1;
};

// Rehearses the reading that corrected_rows does, so the two must keep the same rule for how far
// to read. If row 0 needs source rows 3 to 5, six rows are read: the left ring must hold 6 (rows 0
// to 5) and the right one 3.
ring_depths depths_for(const homography& map, frame_size view) {
  ring_depths d;
  int read = 0;  // rows read once output row y is made
  for (int y = 0; y < view.height; ++y) {
    int low = y, high = y;
    const bool reached = source_rows_for(map, view, y, &low, &high);
    // A running maximum, because rows once read stay read: a later row that needs less still finds
    // the rings advanced this far.
    read = std::max(read, std::max(y, reached ? high : 0) + 1);
    d.left = std::max(d.left, read - y);
    if (reached) d.right = std::max(d.right, read - low);
  }
  return d;
}

}  // namespace

void begin_corrected_pair(corrected_pair* p, const view_geometry& geometry, frame_size view,
                          unsigned maxval) {
  p->source_map = right_source_map(geometry, view);
  p->view = view;
  p->rows_read = 0;
  const ring_depths d = depths_for(p->source_map, view);
  const bool wide = maxval > 255;
  const size_t row_bytes = packed_row_bytes(view.width, wide);
  // Both rings in one block; pm_allocrow checks the product. Each depth is
  // at most the height, so their sum fits a long long.
  const long long rows = static_cast<long long>(d.left) + d.right;
  // Dividing SIZE_MAX tests the product without overflowing it.
  if (rows > INT_MAX || (row_bytes != 0 && static_cast<size_t>(rows) > SIZE_MAX / row_bytes))
    pm_errorf("out of memory: the corrected view needs %lld rows of %zu bytes", rows, row_bytes);
  const size_t bytes = static_cast<size_t>(rows) * row_bytes;
  // The block is kept when the next frame needs no more bytes; its old rows are not carried over
  // when it grows.
  if (bytes > p->ring_bytes || p->left_ring.samples == nullptr) {
    pm_freerow(p->left_ring.samples);
    p->left_ring.samples = pm_allocrow(static_cast<int>(rows), row_bytes);
    p->ring_bytes = bytes;
  }
  // Set anew for each frame, since depths, width and sample size can change while the block stays.
  p->left_ring = {p->left_ring.samples, d.left, view.width, wide};
  p->right_ring = {
      static_cast<unsigned char*>(p->left_ring.samples) + static_cast<size_t>(d.left) * row_bytes,
      d.right, view.width, wide};
  if (view.width > p->row_capacity) {
    pm_freerow(p->left_row);
    pm_freerow(p->right_row);
    p->left_row = static_cast<rgb_pixel*>(pm_allocrow(view.width, sizeof(rgb_pixel)));
    p->right_row = static_cast<rgb_pixel*>(pm_allocrow(view.width, sizeof(rgb_pixel)));
    p->row_capacity = view.width;
  }
}

void corrected_rows(corrected_pair* p, pair_input* input, int y, const rgb_pixel** left,
                    const rgb_pixel** right) {
  int low = y, high = y;
  const bool reached = source_rows_for(p->source_map, p->view, y, &low, &high);
  // Row y itself is needed even where the right view reaches nothing, because the left view is
  // still handed out.
  const int last_needed = std::min(p->view.height - 1, std::max(y, reached ? high : 0));
  while (p->rows_read <= last_needed) {
    const rgb_pixel* l;
    const rgb_pixel* r;
    read_view_rows(input, &l, &r);
    pack_row(p->left_ring, p->rows_read, l);
    pack_row(p->right_ring, p->rows_read, r);
    ++p->rows_read;
  }
  // Unpacked into a row that the next call reuses, so the caller must be done with it by then.
  unpack_row(p->left_ring, y, p->left_row);
  *left = p->left_row;
  if (!reached) {
    *right = nullptr;
    return;
  }
  resample_row(p->right_ring, p->source_map, p->view, y, p->right_row);
  *right = p->right_row;
}

void finish_corrected_pair(corrected_pair* p, pair_input* input) {
  for (; p->rows_read < p->view.height; ++p->rows_read) {
    const rgb_pixel* l;
    const rgb_pixel* r;
    read_view_rows(input, &l, &r);
  }
}

void release_corrected_pair(corrected_pair* p) {
  // This frees the right ring too, which lies in the same block.
  pm_freerow(p->left_ring.samples);
  pm_freerow(p->left_row);
  pm_freerow(p->right_row);
  *p = corrected_pair{};
}
