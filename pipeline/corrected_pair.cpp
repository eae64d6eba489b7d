#include "corrected_pair.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// How deep both rings must be: output row y is made once the input is read
// as far as the rows it and the rest of its batch need.
struct ring_depths {
  int left = 1, right = 1;
};

int last_needed(const homography& map, frame_size view, int y) {
  int low = y, high = y;
  const bool reached = source_rows_for(map, view, y, &low, &high);
  return std::min(view.height - 1, std::max(y, reached ? high : 0));
}

ring_depths depths_for(const homography& map, frame_size view, int batch) {
  ring_depths d;
  int read = 0;  // rows read once output row y is made, batch aside
  for (int y = 0; y < view.height; ++y) {
    int low = y, high = y;
    const bool reached = source_rows_for(map, view, y, &low, &high);
    read = std::max(read, last_needed(map, view, y) + 1);
    d.left = std::max(d.left, read - y);
    if (reached) d.right = std::max(d.right, read - low);
  }
  // The rest of a batch may read up to batch - 1 rows further, at a slope
  // of the source rows to the output rows that the map bounds.
  const int slope = static_cast<int>(std::ceil(std::fabs(map.m[4]) + std::fabs(map.m[3]))) + 1;
  d.left += batch * slope;
  d.right += batch * slope;
  return d;
}

}  // namespace

void begin_corrected_pair(corrected_pair* p, const view_geometry& geometry, frame_size view,
                          unsigned maxval, int batch) {
  p->source_map = right_source_map(geometry, view);
  p->view = view;
  p->rows_read = 0;
  const ring_depths d = depths_for(p->source_map, view, batch);
  const bool wide = maxval > 255;
  const size_t row_bytes = packed_row_bytes(view.width, wide);
  // Both rings in one block; pm_allocrow checks the product. No ring needs
  // more rows than the view has.
  const int left = std::min(d.left, view.height), right = std::min(d.right, view.height);
  const long long rows = static_cast<long long>(left) + right;
  if (rows > INT_MAX || (row_bytes != 0 && static_cast<size_t>(rows) > SIZE_MAX / row_bytes))
    pm_errorf("out of memory: the corrected view needs %lld rows of %zu bytes", rows, row_bytes);
  const size_t bytes = static_cast<size_t>(rows) * row_bytes;
  if (bytes > p->ring_bytes || p->left_ring.samples == nullptr) {
    pm_freerow(p->left_ring.samples);
    p->left_ring.samples = pm_allocrow(rows, row_bytes);
    p->ring_bytes = bytes;
  }
  p->left_ring = {p->left_ring.samples, left, view.width, wide};
  p->right_ring = {
      static_cast<unsigned char*>(p->left_ring.samples) + static_cast<size_t>(left) * row_bytes,
      right, view.width, wide};
}

void read_for_row(corrected_pair* p, pair_input* input, int y) {
  const int last = last_needed(p->source_map, p->view, y);
  if (!p->left_ring.wide && reads_packed_views_apart(input)) {
    // 8-bit rows as the files hold them, straight into their slots.
    for (; p->rows_read <= last; ++p->rows_read)
      read_packed_view_rows_into(input, packed_slot(p->left_ring, p->rows_read),
                                 packed_slot(p->right_ring, p->rows_read));
    return;
  }
  while (p->rows_read <= last) {
    const rgb_pixel* l;
    const rgb_pixel* r;
    read_view_rows(input, &l, &r);
    pack_row(p->left_ring, p->rows_read, l);
    pack_row(p->right_ring, p->rows_read, r);
    ++p->rows_read;
  }
}

void check_rows_held(const corrected_pair& p, int y) {
  int low = y, high = y;
  const bool reached = source_rows_for(p.source_map, p.view, y, &low, &high);
  if (y < p.rows_read - p.left_ring.capacity || y >= p.rows_read ||
      (reached && (low < p.rows_read - p.right_ring.capacity || high >= p.rows_read)))
    pm_errorf("internal error: the rows of output row %d are not all held", y);
}

bool corrected_rows_at(const corrected_pair& p, int y, rgb_pixel* left, rgb_pixel* right) {
  unpack_row(p.left_ring, y, left);
  int low = y, high = y;
  if (!source_rows_for(p.source_map, p.view, y, &low, &high)) return false;
  resample_row(p.right_ring, p.source_map, p.view, y, right);
  return true;
}

bool corrected_packed_rows_at(const corrected_pair& p, int y, const unsigned char** left,
                              unsigned char* right) {
  *left = packed_slot(p.left_ring, y);
  int low = y, high = y;
  if (!source_rows_for(p.source_map, p.view, y, &low, &high)) return false;
  resample_packed_row(p.right_ring, p.source_map, p.view, y, right);
  return true;
}

void finish_corrected_pair(corrected_pair* p, pair_input* input) {
  for (; p->rows_read < p->view.height; ++p->rows_read) {
    const rgb_pixel* l;
    const rgb_pixel* r;
    read_view_rows(input, &l, &r);
  }
}

void release_corrected_pair(corrected_pair* p) {
  pm_freerow(p->left_ring.samples);
  *p = corrected_pair{};
}
