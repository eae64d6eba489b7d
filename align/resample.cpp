#include "resample.h"

#include <algorithm>
#include <climits>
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

// Where output (x, y) reads: the homography's rows evaluated incrementally
// along the row. The weights are fixed point, in 1/256 of a sample each
// way: the four products of a 16-bit sample and weights that add up to
// 2^16 stay within 32 bits.
// Stores pixel x of an output row: a pixel row, or a packed one of bytes.
inline void store(rgb_pixel* out, int x, uint32_t r, uint32_t g, uint32_t b) {
  out[x] = rgb_pixel{r, g, b};
}
inline void store(unsigned char* out, int x, uint32_t r, uint32_t g, uint32_t b) {
  unsigned char* to = out + 3 * static_cast<size_t>(x);
  to[0] = static_cast<unsigned char>(r);
  to[1] = static_cast<unsigned char>(g);
  to[2] = static_cast<unsigned char>(b);
}

// Without a bend the source point is the homography's alone; with one, it
// is bent about the frame's centre as the lens bent the view.
struct no_bend {
  static point at(double xs, double ys) { return {xs, ys}; }
};
struct lens_bend {
  radial_bend b;
  point at(double xs, double ys) const { return bent(b, {xs, ys}); }
};

template <typename sample, typename Out, typename Bend>
void resample(const packed_ring& ring, const homography& h, const Bend& bend, frame_size view,
              int y, Out* out) {
  const double* m = h.m;
  double nx = m[1] * y + m[2], ny = m[4] * y + m[5], w = m[7] * y + m[8];
  // Covered: within half a sample of the view's edge samples, which are
  // repeated out to there.
  const double right_edge = view.width - 0.5, bottom_edge = view.height - 0.5;
  const int last_column = view.width - 1, last_row = view.height - 1;
  const bool affine = m[6] == 0;
  const double constant_scale = 1 / w;
  // The source row changes only every so many pixels along a row: its
  // slots are looked up (a division each) when it does.
  int slots_row = INT_MIN;  // none yet
  const sample* top = nullptr;
  const sample* bottom = nullptr;
  for (int x = 0; x < view.width; ++x, nx += m[0], ny += m[3], w += m[6]) {
    const double scale = affine ? constant_scale : 1 / w;
    const point source = bend.at(nx * scale, ny * scale);
    const double xs = source.x, ys = source.y;
    if (!(xs >= -0.5 && xs <= right_edge && ys >= -0.5 && ys <= bottom_edge)) {
      store(out, x, 0, 0, 0);
      continue;
    }
    // In 1/256 of a sample, offset by one sample so that the truncation
    // rounds down.
    const int fixed_x = static_cast<int>((xs + 1) * 256 + 0.5) - 256;
    const int fixed_y = static_cast<int>((ys + 1) * 256 + 0.5) - 256;
    const int x0 = fixed_x >> 8, y0 = fixed_y >> 8;
    const uint32_t fx = static_cast<uint32_t>(fixed_x & 255),
                   fy = static_cast<uint32_t>(fixed_y & 255);
    const int left = std::max(x0, 0), right = std::min(x0 + 1, last_column);
    if (y0 != slots_row) {
      top = slot_of<sample>(ring, std::max(y0, 0));
      bottom = slot_of<sample>(ring, std::min(y0 + 1, last_row));
      slots_row = y0;
    }
    const uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy,
                   w11 = fx * fy;
    const sample* a = top + 3 * left;
    const sample* b = top + 3 * right;
    const sample* c = bottom + 3 * left;
    const sample* d = bottom + 3 * right;
    const auto mixed = [&](int k) {
      return (w00 * a[k] + w10 * b[k] + w01 * c[k] + w11 * d[k] + 32768) >> 16;
    };
    store(out, x, mixed(0), mixed(1), mixed(2));
  }
}

template <typename sample, typename Out>
void resample_warped(const packed_ring& ring, const source_warp& w, frame_size view, int y,
                     Out* out) {
  if (!bends(w.bend))
    resample<sample>(ring, w.map, no_bend{}, view, y, out);
  else
    resample<sample>(ring, w.map, lens_bend{w.bend}, view, y, out);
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

bool source_rows_for(const source_warp& w, frame_size view, int y, int* low, int* high) {
  // Along a row the source row changes monotonically, so its ends bound it;
  // a bent row bows between them, and is followed a step at a time, the
  // bow between two steps far below a row.
  double top = apply(w, point{0, static_cast<double>(y)}).y, bottom = top;
  const double last = view.width - 1.0;
  const double step = !bends(w.bend) ? std::max(last, 1.0) : 16;
  for (double x = step; x < last + step; x += step) {
    const double at = apply(w, point{std::min(x, last), static_cast<double>(y)}).y;
    top = std::min(top, at);
    bottom = std::max(bottom, at);
  }
  if (std::isnan(top) || std::isnan(bottom) || bottom < -0.5 || top > view.height - 0.5)
    return false;
  // The resampling rounds a position to 1/256 of a sample, half a step
  // either way: the rows it reads lie within that of these ends (a row
  // weighed 0 is read all the same, and must be held); a bent row within
  // a further tenth of a row.
  const double rounding = 1.0 / 512 + (!bends(w.bend) ? 0 : 0.1);
  *low = std::clamp(static_cast<int>(std::floor(top - rounding)), 0, view.height - 1);
  *high = std::clamp(static_cast<int>(std::floor(bottom + rounding)) + 1, 0, view.height - 1);
  return true;
}

void resample_row(const packed_ring& ring, const source_warp& w, frame_size view, int y,
                  rgb_pixel* out) {
  ring.wide ? resample_warped<uint16_t>(ring, w, view, y, out)
            : resample_warped<uint8_t>(ring, w, view, y, out);
}

unsigned char* packed_slot(const packed_ring& ring, int y) { return slot_of<uint8_t>(ring, y); }

void resample_packed_row(const packed_ring& ring, const source_warp& w, frame_size view, int y,
                         unsigned char* out) {
  resample_warped<uint8_t>(ring, w, view, y, out);
}

void correct_grey_rows(grey_view view, const homography& map, uint8_t* out, uint8_t* inside, int y0,
                       int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < view.width; ++x) {
      const size_t at = static_cast<size_t>(y) * view.width + x;
      const point p = apply(map, {static_cast<double>(x), static_cast<double>(y)});
      if (!(p.x >= 0 && p.y >= 0 && p.x <= view.width - 1 && p.y <= view.height - 1)) {
        out[at] = 0;
        inside[at] = 0;
        continue;
      }
      const int x0 = std::min(static_cast<int>(p.x), view.width - 2 < 0 ? 0 : view.width - 2);
      const int y0 = std::min(static_cast<int>(p.y), view.height - 2 < 0 ? 0 : view.height - 2);
      const int x1 = std::min(x0 + 1, view.width - 1), y1 = std::min(y0 + 1, view.height - 1);
      const double fx = p.x - x0, fy = p.y - y0;
      const uint8_t* s = view.samples;
      const double top = s[static_cast<size_t>(y0) * view.width + x0] * (1 - fx) +
                         s[static_cast<size_t>(y0) * view.width + x1] * fx;
      const double bottom = s[static_cast<size_t>(y1) * view.width + x0] * (1 - fx) +
                            s[static_cast<size_t>(y1) * view.width + x1] * fx;
      out[at] = static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      inside[at] = 1;
    }
}
