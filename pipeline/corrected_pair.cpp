#include "corrected_pair.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "status.h"

namespace {

// How deep both rings must be: output row y is made once the input is read
// as far as the rows it and the rest of its batch need.
struct ring_depths {
  int left = 1, right = 1;
};

// The rows of a view that output row y reads: row y itself where the view
// is not corrected.
void rows_for(const corrected_pair& p, bool right, int y, int* low, int* high, bool* reached) {
  const bool corrected = right || p.left_corrected;
  *low = *high = y;
  *reached = !corrected || source_rows_for(right ? p.source_map : p.left_map, p.view, y, low, high);
}

int last_needed(const corrected_pair& p, int y) {
  int last = y;
  for (bool right : {false, true}) {
    int low, high;
    bool reached;
    rows_for(p, right, y, &low, &high, &reached);
    if (reached) last = std::max(last, high);
  }
  return std::min(p.view.height - 1, last);
}

ring_depths depths_for(const corrected_pair& p, int batch) {
  ring_depths d;
  int read = 0;  // rows read once output row y is made, batch aside
  for (int y = 0; y < p.view.height; ++y) {
    read = std::max(read, last_needed(p, y) + 1);
    for (bool right : {false, true}) {
      int low, high;
      bool reached;
      rows_for(p, right, y, &low, &high, &reached);
      int& depth = right ? d.right : d.left;
      if (reached) depth = std::max(depth, read - low);
    }
  }
  // The rest of a batch may read up to batch - 1 rows further, at a slope
  // of the source rows to the output rows that the maps bound.
  // A bend stretches the frame's edge by up to 1 + 3 |k1| r^2 + 5 |k2| r^4,
  // r^2 at most 2 at its corners.
  const auto slope_of = [](const source_warp& w) {
    const double stretch = 1 + 6 * std::fabs(w.bend.k1) + 20 * std::fabs(w.bend.k2);
    return static_cast<int>(std::ceil((std::fabs(w.map.m[4]) + std::fabs(w.map.m[3])) * stretch)) +
           1;
  };
  const int slope = std::max(slope_of(p.source_map), p.left_corrected ? slope_of(p.left_map) : 1);
  d.left += batch * slope;
  d.right += batch * slope;
  return d;
}

}  // namespace

pm_status begin_corrected_pair(pm_context* ctx, corrected_pair* p,
                               const view_geometry& left_geometry,
                               const view_geometry& right_geometry, frame_size view,
                               unsigned maxval, int batch) {
  p->context = ctx;
  p->source_map = source_warp_of(right_geometry, view);
  p->left_map = source_warp_of(left_geometry, view);
  p->left_corrected = largest_corner_move(left_geometry, view) > 0;
  p->view = view;
  p->rows_read = 0;
  const ring_depths d = depths_for(*p, batch);
  const bool wide = maxval > 255;
  const size_t row_bytes = packed_row_bytes(view.width, wide);
  // Both rings in one block; pm_allocrow checks the product. No ring needs
  // more rows than the view has.
  const int left = std::min(d.left, view.height), right = std::min(d.right, view.height);
  const long long rows = static_cast<long long>(left) + right;
  if (rows > INT_MAX || (row_bytes != 0 && static_cast<size_t>(rows) > SIZE_MAX / row_bytes))
    return pm_fail(ctx, pm_no_memory,
                   "out of memory: the corrected view needs %lld rows of %zu bytes", rows,
                   row_bytes);
  const size_t bytes = static_cast<size_t>(rows) * row_bytes;
  if (bytes > p->ring_bytes || p->left_ring.samples == nullptr) {
    pm_freerows(ctx, p->left_ring.samples);
    p->left_ring.samples = nullptr;
    p->ring_bytes = 0;
    RETURN_IF_FAILED(
        pm_allocrows(ctx, static_cast<size_t>(rows), row_bytes, &p->left_ring.samples));
    p->ring_bytes = bytes;
  }
  p->left_ring = {p->left_ring.samples, left, view.width, wide};
  p->right_ring = {
      static_cast<unsigned char*>(p->left_ring.samples) + static_cast<size_t>(left) * row_bytes,
      right, view.width, wide};
  return pm_ok;
}

pm_status read_for_row(corrected_pair* p, pair_input* input, int y) {
  const int last = last_needed(*p, y);
  if (!p->left_ring.wide && reads_packed_views_apart(input)) {
    // 8-bit rows as the files hold them, straight into their slots.
    for (; p->rows_read <= last; ++p->rows_read)
      RETURN_IF_FAILED(read_packed_view_rows_into(input, packed_slot(p->left_ring, p->rows_read),
                                                  packed_slot(p->right_ring, p->rows_read)));
    return pm_ok;
  }
  while (p->rows_read <= last) {
    const rgb_pixel* l;
    const rgb_pixel* r;
    RETURN_IF_FAILED(read_view_rows(input, &l, &r));
    pack_row(p->left_ring, p->rows_read, l);
    pack_row(p->right_ring, p->rows_read, r);
    ++p->rows_read;
  }
  return pm_ok;
}

bool rows_held(const corrected_pair& p, int y) {
  for (bool right : {false, true}) {
    int low, high;
    bool reached;
    rows_for(p, right, y, &low, &high, &reached);
    const int capacity = right ? p.right_ring.capacity : p.left_ring.capacity;
    if (reached && (low < p.rows_read - capacity || high >= p.rows_read)) return false;
  }
  return true;
}

bool corrected_rows_at(const corrected_pair& p, int y, rgb_pixel* left, rgb_pixel* right) {
  if (p.left_corrected)
    resample_row(p.left_ring, p.left_map, p.view, y, left);
  else
    unpack_row(p.left_ring, y, left);
  int low = y, high = y;
  if (!source_rows_for(p.source_map, p.view, y, &low, &high)) return false;
  resample_row(p.right_ring, p.source_map, p.view, y, right);
  return true;
}

bool corrected_packed_rows_at(const corrected_pair& p, int y, const unsigned char** left,
                              unsigned char* left_room, unsigned char* right) {
  if (p.left_corrected) {
    resample_packed_row(p.left_ring, p.left_map, p.view, y, left_room);
    *left = left_room;
  } else {
    *left = packed_slot(p.left_ring, y);
  }
  int low = y, high = y;
  if (!source_rows_for(p.source_map, p.view, y, &low, &high)) return false;
  resample_packed_row(p.right_ring, p.source_map, p.view, y, right);
  return true;
}

pm_status finish_corrected_pair(corrected_pair* p, pair_input* input) {
  for (; p->rows_read < p->view.height; ++p->rows_read) {
    const rgb_pixel* l;
    const rgb_pixel* r;
    RETURN_IF_FAILED(read_view_rows(input, &l, &r));
  }
  return pm_ok;
}

void release_corrected_pair(corrected_pair* p) {
  if (p->context != nullptr) pm_freerows(p->context, p->left_ring.samples);
  *p = corrected_pair{};
}
