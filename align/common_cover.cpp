#include "common_cover.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct interval {
  int low, high;  // empty when low > high
};

// The output columns k of row y at which a view reaches its content:
// where source_map puts (k + from, y) inside the view. Along a row the
// source point moves on a line, and the view is convex, so the columns are
// an interval: where the four edges' linear conditions (each multiplied out
// by the projective weight, which stays positive) all hold.
interval reached_columns(const homography& h, frame_size view, int from, int y) {
  double low = -1e18, high = 1e18;
  const double* m = h.m;
  const double wy = m[7] * y + m[8];
  // a k' + b >= 0 for each condition, with k' = k + from.
  const auto keep = [&](double a, double b) {
    b += a * from;
    if (a > 0)
      low = std::max(low, -b / a);
    else if (a < 0)
      high = std::min(high, -b / a);
    else if (b < 0)
      high = low - 1;
  };
  const double ax = m[0], bx = m[1] * y + m[2], ay = m[3], by = m[4] * y + m[5], aw = m[6];
  // The outermost sample centres: the resampler blends the samples around
  // a point, and a point past them would take in the black beyond.
  const double edge_left = 0, edge_right = view.width - 1;
  const double edge_top = 0, edge_bottom = view.height - 1;
  keep(ax - edge_left * aw, bx - edge_left * wy);
  keep(edge_right * aw - ax, edge_right * wy - bx);
  keep(ay - edge_top * aw, by - edge_top * wy);
  keep(edge_bottom * aw - ay, edge_bottom * wy - by);
  return {static_cast<int>(std::ceil(low - 1e-9)), static_cast<int>(std::floor(high + 1e-9))};
}

// The same for a bent view: within the homography's columns, the ends
// moved in while the bend puts them outside the view (a lens's bend keeps
// the reached columns of a row one run).
interval reached_warped_columns(const source_warp& w, frame_size view, int from, int y) {
  interval c = reached_columns(w.map, view, from, y);
  if (!bends(w.bend)) return c;
  const auto inside = [&](int k) {
    const point p = apply(w, point{static_cast<double>(k + from), static_cast<double>(y)});
    return p.x >= 0 && p.x <= view.width - 1 && p.y >= 0 && p.y <= view.height - 1;
  };
  // A barrel's straightening reaches past the homography's columns, a
  // pincushion's short of them: first widen to the view's own width.
  c = {std::min(c.low, -from), std::max(c.high, view.width - 1 - from)};
  while (c.low <= c.high && !inside(c.low)) ++c.low;
  while (c.high >= c.low && !inside(c.high)) --c.high;
  return c;
}

// The output columns of each row that both views reach.
std::vector<interval> common_columns(const source_warp& left, const source_warp& right,
                                     frame_size view, int left_from, int right_from) {
  std::vector<interval> rows(static_cast<size_t>(view.height));
  for (int y = 0; y < view.height; ++y) {
    const interval l = reached_warped_columns(left, view, left_from, y);
    const interval r = reached_warped_columns(right, view, right_from, y);
    rows[static_cast<size_t>(y)] = {std::max(l.low, r.low), std::min(l.high, r.high)};
  }
  return rows;
}

// The best rectangle with rows y0.. and the given step between the rows
// looked at; every row of it is checked.
pixel_rectangle best_from(const std::vector<interval>& columns, int y_first, int y_last_start,
                          int y_stop, int step) {
  pixel_rectangle best;
  long best_area = 0;
  for (int y0 = y_first; y0 <= y_last_start; y0 += step) {
    int low = -1000000000, high = 1000000000;
    for (int y1 = y0; y1 < y_stop; ++y1) {
      const interval c = columns[static_cast<size_t>(y1)];
      low = std::max(low, c.low);
      high = std::min(high, c.high);
      if (low > high) break;
      const long area = static_cast<long>(high - low + 1) * (y1 - y0 + 1);
      if (area > best_area) {
        best_area = area;
        best = {low, y0, high - low + 1, y1 - y0 + 1};
      }
    }
  }
  return best;
}

}  // namespace

pixel_rectangle largest_common_rectangle(const source_warp& left, const source_warp& right,
                                         frame_size view, int left_from, int right_from) {
  if (view.width <= 0 || view.height <= 0) return {};
  const std::vector<interval> columns = common_columns(left, right, view, left_from, right_from);
  // Top rows a step apart first, then every top row near the best of them.
  const int step = std::max(1, view.height / 256);
  const pixel_rectangle coarse = best_from(columns, 0, view.height - 1, view.height, step);
  if (step == 1 || coarse.height == 0) return coarse;
  return best_from(columns, std::max(0, coarse.y - step),
                   std::min(view.height - 1, coarse.y + step), view.height, 1);
}
