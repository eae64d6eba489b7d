#include "corners.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The moments are summed over a (2 window_radius + 1) square.
constexpr int window_radius = 3;
constexpr int window_edge = 2 * window_radius + 1;
// A place needs at least this much detail in its weaker direction (the
// mean squared gradient, in levels a sample, squared): two levels.
constexpr double weakest_detail = 4.0;

// The moments of a window's gradients, in units of a quarter level squared:
// a gradient is half the difference of the samples either side, so its
// products are quarters, and integer sums of their numerators are exact.
struct moments {
  int32_t xx, xy, yy;
};

// The smaller eigenvalue of the moment matrix, per sample of the window.
double weaker_detail(const moments& m) {
  const double xx = m.xx / 4.0, xy = m.xy / 4.0, yy = m.yy / 4.0;
  constexpr double samples = window_edge * window_edge;
  const double trace = xx + yy, det = xx * yy - xy * xy;
  return (trace - std::sqrt(std::max(0.0, trace * trace - 4 * det))) / 2 / samples;
}

}  // namespace

size_t corner_capacity(const grey_view& view, int cell) {
  if (cell <= 0) return 0;
  return static_cast<size_t>(view.width / cell + 1) * static_cast<size_t>(view.height / cell + 1);
}

size_t best_corners(const grey_view& view, int cell, int margin, corner_place* places) {
  if (cell <= 0 || cell > corner_cell_limit) return 0;
  // Room for the moments' window and its gradients, besides the margin.
  const int edge = std::max(margin, window_radius + 1);
  size_t found = 0;
  // A cell's window columns' moments, summed down the window: each place's
  // moments are then the sum of its window's seven columns.
  moments columns[corner_cell_limit + 2 * window_radius];
  // Every second sample of a cell is looked at: the block matched there
  // covers its neighbours anyway.
  for (int cy = 0; cy + cell <= view.height; cy += cell) {
    for (int cx = 0; cx + cell <= view.width; cx += cell) {
      double best = weakest_detail;
      int best_x = -1, best_y = -1;
      const int x_first = std::max(cx, edge), x_end = std::min(cx + cell, view.width - edge);
      for (int y = std::max(cy, edge); y < std::min(cy + cell, view.height - edge); y += 2) {
        if (x_first >= x_end) break;
        const int first_column = x_first - window_radius;
        const int column_count = x_end - 1 + window_radius - first_column + 1;
        for (int c = 0; c < column_count; ++c) columns[c] = {0, 0, 0};
        for (int j = y - window_radius; j <= y + window_radius; ++j) {
          const uint8_t* row = view.samples + static_cast<size_t>(j) * view.width + first_column;
          const uint8_t* above = row - view.width;
          const uint8_t* below = row + view.width;
          for (int c = 0; c < column_count; ++c) {
            const int32_t gx = row[c + 1] - row[c - 1];
            const int32_t gy = below[c] - above[c];
            columns[c].xx += gx * gx;
            columns[c].xy += gx * gy;
            columns[c].yy += gy * gy;
          }
        }
        for (int x = x_first; x < x_end; x += 2) {
          moments m{0, 0, 0};
          for (int c = x - window_radius - first_column; c <= x + window_radius - first_column;
               ++c) {
            m.xx += columns[c].xx;
            m.xy += columns[c].xy;
            m.yy += columns[c].yy;
          }
          const double detail = weaker_detail(m);
          if (detail > best) {
            best = detail;
            best_x = x;
            best_y = y;
          }
        }
      }
      if (best_x >= 0) places[found++] = {best_x, best_y};
    }
  }
  return found;
}
