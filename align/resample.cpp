#include "resample.h"

#include <algorithm>
#include <cmath>

namespace {

template <typename sample>
sample* slot_of(const packed_ring& ring, int y) {
  return static_cast<sample*>(ring.samples) +
         static_cast<size_t>(y % ring.capacity) * static_cast<size_t>(ring.width) * 3;
}

template <typename sample>
void pack(const packed_ring& ring, int y, const rgb_pixel* row) {
  sample* to = slot_of<sample>(ring, y);
  for (int x = 0; x < ring.width; ++x, to += 3) {
    to[0] = static_cast<sample>(row[x].r);
    to[1] = static_cast<sample>(row[x].g);
    to[2] = static_cast<sample>(row[x].b);
  }
}

template <typename sample>
void unpack(const packed_ring& ring, int y, rgb_pixel* row) {
  const sample* from = slot_of<sample>(ring, y);
  for (int x = 0; x < ring.width; ++x, from += 3) row[x] = rgb_pixel{from[0], from[1], from[2]};
}

// Where output (x, y) reads, the homography's rows evaluated incrementally
// along the row.
template <typename sample>
void resample(const packed_ring& ring, const homography& h, frame_size view, int y,
              rgb_pixel* out) {
  const double* m = h.m;
  double nx = m[1] * y + m[2], ny = m[4] * y + m[5], w = m[7] * y + m[8];
  // Covered: within half a sample of the view's edge samples, which are
  // repeated out to there.
  const double right_edge = view.width - 0.5, bottom_edge = view.height - 0.5;
  const int last_column = view.width - 1, last_row = view.height - 1;
  for (int x = 0; x < view.width; ++x, nx += m[0], ny += m[3], w += m[6]) {
    const double xs = nx / w, ys = ny / w;
    if (!(xs >= -0.5 && xs <= right_edge && ys >= -0.5 && ys <= bottom_edge)) {
      out[x] = rgb_pixel{0, 0, 0};
      continue;
    }
    const double fx0 = std::floor(xs), fy0 = std::floor(ys);
    const double fx = xs - fx0, fy = ys - fy0;
    const int x0 = std::clamp(static_cast<int>(fx0), 0, last_column);
    const int x1 = std::clamp(static_cast<int>(fx0) + 1, 0, last_column);
    const int y0 = std::clamp(static_cast<int>(fy0), 0, last_row);
    const int y1 = std::clamp(static_cast<int>(fy0) + 1, 0, last_row);
    const sample* top = slot_of<sample>(ring, y0);
    const sample* bottom = slot_of<sample>(ring, y1);
    const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    uint32_t value[3];
    for (int c = 0; c < 3; ++c) {
      const double v = w00 * top[3 * x0 + c] + w10 * top[3 * x1 + c] + w01 * bottom[3 * x0 + c] +
                       w11 * bottom[3 * x1 + c];
      value[c] = static_cast<uint32_t>(v + 0.5);
    }
    out[x] = rgb_pixel{value[0], value[1], value[2]};
  }
}

}  // namespace

size_t packed_row_bytes(int width, bool wide) {
  return static_cast<size_t>(width) * 3 * (wide ? 2 : 1);
}

void pack_row(const packed_ring& ring, int y, const rgb_pixel* row) {
  ring.wide ? pack<uint16_t>(ring, y, row) : pack<uint8_t>(ring, y, row);
}

void unpack_row(const packed_ring& ring, int y, rgb_pixel* row) {
  ring.wide ? unpack<uint16_t>(ring, y, row) : unpack<uint8_t>(ring, y, row);
}

bool source_rows_for(const homography& h, frame_size view, int y, int* low, int* high) {
  // Along a row the source row changes monotonically, so its ends bound it.
  const double first = apply(h, point{0, static_cast<double>(y)}).y;
  const double last = apply(h, point{view.width - 1.0, static_cast<double>(y)}).y;
  const double top = std::min(first, last), bottom = std::max(first, last);
  if (std::isnan(top) || std::isnan(bottom) || bottom < -0.5 || top > view.height - 0.5)
    return false;
  *low = std::clamp(static_cast<int>(std::floor(top)), 0, view.height - 1);
  *high = std::clamp(static_cast<int>(std::floor(bottom)) + 1, 0, view.height - 1);
  return true;
}

void resample_row(const packed_ring& ring, const homography& h, frame_size view, int y,
                  rgb_pixel* out) {
  ring.wide ? resample<uint16_t>(ring, h, view, y, out) : resample<uint8_t>(ring, h, view, y, out);
}
