#include "view_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "hole_runs.h"

double disparity_of(const depth_mapping& m, unsigned sample) {
  const double level = m.maxval > 0 ? static_cast<double>(sample) / m.maxval : 0;
  const double nearness = m.near_is_dark ? 1 - level : level;
  return m.far_columns + (m.near_columns - m.far_columns) * nearness;
}

namespace {

constexpr double empty = -std::numeric_limits<double>::infinity();

// Where the pair's own right view shows a place the left one hid: the
// background there, at the remade disparity d, was seen by the right view
// at the pair's disparity offset + (d - offset) / scale.
const rgb_pixel* seen_by_right(const hidden_source* hidden, int t, double remade, int width) {
  if (hidden == nullptr || hidden->scale <= 0) return nullptr;
  const double x = t + (remade - hidden->offset) * (1 - 1 / hidden->scale);
  const long at = std::lround(x);
  return at >= 0 && at < width ? &hidden->right[at] : nullptr;
}

// The places nothing landed on, each run of them filled from whichever
// side's pixel is the farther (the smaller disparity): what a near thing
// uncovers is the background behind it, as the pair's right view shows it
// where there is one, else its edge drawn out.
void fill_holes(rgb_pixel* right, double* disparity, int width, const hidden_source* hidden) {
  for_each_hole_run(disparity, width, empty, [&](int x, int end, int from) {
    if (from < 0) return;
    for (int k = x; k < end; ++k) {
      const rgb_pixel* seen = seen_by_right(hidden, k, disparity[from], width);
      right[k] = seen != nullptr ? *seen : right[from];
      disparity[k] = disparity[from];
    }
  });
}

}  // namespace

namespace {

// Neighbours this close in disparity are taken to lie on one surface.
constexpr double same_surface = 1.0;

// Marks where a left pixel (or the span from it to its neighbour on the
// same surface) lands in the right view, each place with its disparity,
// the nearer winning.
void land_pixel(const double* source, int x, int width, double* target) {
  const double at = x - source[x];
  const bool joined = x + 1 < width && std::fabs(source[x + 1] - source[x]) <= same_surface;
  const double next = joined ? x + 1 - source[x + 1] : at;
  if (next <= at) {
    const long t = std::lround(at);
    if (t >= 0 && t < width && source[x] > target[t]) target[t] = source[x];
    return;
  }
  const double slope = (source[x + 1] - source[x]) / (next - at);
  for (long t = std::max(0L, static_cast<long>(std::ceil(at))); t < next && t < width; ++t) {
    const double d = source[x] + (static_cast<double>(t) - at) * slope;
    if (d > target[t]) target[t] = d;
  }
}

uint32_t blend(uint32_t a, uint32_t b, double f) {
  // Never negative: adding a half and truncating rounds as lround does.
  return static_cast<uint32_t>(a + (static_cast<double>(b) - a) * f + 0.5);
}

// The left view's colour at column s: between its two pixels where both
// lie on one surface, else the nearer pixel's, so that no edge is blended.
rgb_pixel left_colour(const rgb_pixel* left, const double* source, int width, double s) {
  const long below = static_cast<long>(std::floor(s));
  const double f = s - static_cast<double>(below);
  if (below < 0) return left[0];
  if (below >= width - 1 || f < 1e-9) return left[std::min<long>(below, width - 1)];
  if (std::fabs(source[below + 1] - source[below]) > same_surface)
    return left[f < 0.5 ? below : below + 1];
  const rgb_pixel& a = left[below];
  const rgb_pixel& b = left[below + 1];
  return {blend(a.r, b.r, f), blend(a.g, b.g, f), blend(a.b, b.b, f)};
}

}  // namespace

void synthesize_right_row(const rgb_pixel* left, const rgb_pixel* depth, int width,
                          const depth_mapping& m, rgb_pixel* right, double* disparity) {
  double* source = disparity + width;
  for (int x = 0; x < width; ++x) source[x] = disparity_of(m, depth[x].g);
  synthesize_right_row_from(left, width, right, disparity, nullptr);
}

void synthesize_right_row_from(const rgb_pixel* left, int width, rgb_pixel* right,
                               double* disparity, const hidden_source* hidden) {
  const double* source = disparity + width;
  for (int x = 0; x < width; ++x) disparity[x] = empty;
  for (int x = 0; x < width; ++x) land_pixel(source, x, width, disparity);
  for (int t = 0; t < width; ++t)
    right[t] = disparity[t] == empty ? rgb_pixel{0, 0, 0}
                                     : left_colour(left, source, width, t + disparity[t]);
  fill_holes(right, disparity, width, hidden);
}
