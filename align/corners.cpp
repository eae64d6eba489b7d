#include "corners.h"

#include <cmath>
#include <cstdlib>

namespace {

// The moments are summed over a (2 window_radius + 1) square.
constexpr int window_radius = 3;
// A place needs at least this much detail in its weaker direction (the
// mean squared gradient, in levels a sample, squared): two levels.
constexpr double weakest_detail = 4.0;

// The smaller eigenvalue of the gradients' moment matrix around (x, y),
// per sample of the window.
double weaker_detail(const grey_view& v, int x, int y) {
  double xx = 0, xy = 0, yy = 0;
  for (int j = y - window_radius; j <= y + window_radius; ++j) {
    const uint8_t* row = v.samples + static_cast<size_t>(j) * v.width;
    const uint8_t* above = row - v.width;
    const uint8_t* below = row + v.width;
    for (int i = x - window_radius; i <= x + window_radius; ++i) {
      const double gx = (row[i + 1] - row[i - 1]) / 2.0;
      const double gy = (below[i] - above[i]) / 2.0;
      xx += gx * gx;
      xy += gx * gy;
      yy += gy * gy;
    }
  }
  constexpr double samples = (2 * window_radius + 1) * (2 * window_radius + 1);
  const double trace = xx + yy, det = xx * yy - xy * xy;
  return (trace - std::sqrt(std::max(0.0, trace * trace - 4 * det))) / 2 / samples;
}

}  // namespace

size_t corner_capacity(const grey_view& view, int cell) {
  if (cell <= 0) return 0;
  return static_cast<size_t>(view.width / cell + 1) * static_cast<size_t>(view.height / cell + 1);
}

size_t best_corners(const grey_view& view, int cell, int margin, corner_place* places) {
  // Room for the moments' window and its gradients, besides the margin.
  const int edge = std::max(margin, window_radius + 1);
  size_t found = 0;
  // Every second sample of a cell is looked at: the block matched there
  // covers its neighbours anyway.
  for (int cy = 0; cy + cell <= view.height; cy += cell) {
    for (int cx = 0; cx + cell <= view.width; cx += cell) {
      double best = weakest_detail;
      int best_x = -1, best_y = -1;
      for (int y = std::max(cy, edge); y < std::min(cy + cell, view.height - edge); y += 2)
        for (int x = std::max(cx, edge); x < std::min(cx + cell, view.width - edge); x += 2) {
          const double detail = weaker_detail(view, x, y);
          if (detail > best) {
            best = detail;
            best_x = x;
            best_y = y;
          }
        }
      if (best_x >= 0) places[found++] = {best_x, best_y};
    }
  }
  return found;
}
