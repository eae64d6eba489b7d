#include "view_synthesis.h"

#include <cmath>
#include <limits>

double disparity_of(const depth_mapping& m, unsigned sample) {
  const double level = m.maxval > 0 ? static_cast<double>(sample) / m.maxval : 0;
  const double nearness = m.near_is_dark ? 1 - level : level;
  return m.far_columns + (m.near_columns - m.far_columns) * nearness;
}

namespace {

constexpr double empty = -std::numeric_limits<double>::infinity();

// The places nothing landed on, each run of them filled from whichever
// side's pixel is the farther (the smaller disparity): what a near thing
// uncovers is the background behind it.
void fill_holes(rgb_pixel* right, double* disparity, int width) {
  for (int x = 0; x < width;) {
    if (disparity[x] != empty) {
      ++x;
      continue;
    }
    int end = x;
    while (end < width && disparity[end] == empty) ++end;
    const bool has_left = x > 0, has_right = end < width;
    int from = -1;
    if (has_left && has_right)
      from = disparity[x - 1] <= disparity[end] ? x - 1 : end;
    else if (has_left)
      from = x - 1;
    else if (has_right)
      from = end;
    if (from >= 0)
      for (int k = x; k < end; ++k) {
        right[k] = right[from];
        disparity[k] = disparity[from];
      }
    x = end;
  }
}

}  // namespace

void synthesize_right_row(const rgb_pixel* left, const rgb_pixel* depth, int width,
                          const depth_mapping& m, rgb_pixel* right, double* disparity) {
  for (int x = 0; x < width; ++x) {
    disparity[x] = empty;
    right[x] = {0, 0, 0};
  }
  for (int x = 0; x < width; ++x) {
    const double d = disparity_of(m, depth[x].g);
    const long target = std::lround(static_cast<double>(x) - d);
    if (target < 0 || target >= width) continue;
    const auto t = static_cast<size_t>(target);
    // The nearer wins.
    if (d > disparity[t]) {
      disparity[t] = d;
      right[t] = left[x];
    }
  }
  fill_holes(right, disparity, width);
}
