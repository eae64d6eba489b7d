/*
 * Builds a view's bend from its geometry, undoes that bend for a point, and measures how far the
 * correction moves the frame's corners. Straightening solves for the radius alone in normalised
 * coordinates, then scales both coordinates by one factor, so a point keeps its direction from the
 * centre. The corner measure goes the other way, through the map and then the bend.
 */
#include "radial_bend.h"

#include <algorithm>
#include <cmath>

radial_bend radial_bend_of(const view_geometry& g, frame_size frame) {
  // The floor of 0.5 keeps 1 / n finite for an empty frame; 4000 x 3000 gives n = 2000.
  const double n = std::max(std::max(frame.width, frame.height) / 2.0, 0.5);
  return {g.radial_k1, g.radial_k2, (frame.width - 1) / 2.0, (frame.height - 1) / 2.0, n, 1 / n};
}

void straighten_normalised(double k1, double k2, double* u, double* v) {
  if (k1 == 0 && k2 == 0) return;
  // r (1 + k1 r^2 + k2 r^4) = r', solved by Newton's method from r': a few
  // steps reach the double's precision for any bend a lens shows.
  const double bent_r = std::sqrt(*u * *u + *v * *v);
  if (bent_r == 0) return;
  double r = bent_r;
  for (int step = 0; step < 10; ++step) {
    const double r2 = r * r;
    const double slope = 1 + r2 * (3 * k1 + 5 * k2 * r2);
    // With k1 = -0.1 and k2 = 0 the slope falls to 0 near r = 1.83, where the division would fail.
    if (slope <= 0) break;  // past the bend's turning point: keep the last
    r -= (r * (1 + r2 * (k1 + k2 * r2)) - bent_r) / slope;
  }
  const double scale = r / bent_r;
  *u *= scale;
  *v *= scale;
}

point straightened(const radial_bend& b, point p) {
  if (!bends(b)) return p;
  double u = (p.x - b.cx) / b.n, v = (p.y - b.cy) / b.n;
  straighten_normalised(b.k1, b.k2, &u, &v);
  return {b.cx + u * b.n, b.cy + v * b.n};
}

source_warp source_warp_of(const view_geometry& g, frame_size frame) {
  return {right_source_map(g, frame), radial_bend_of(g, frame)};
}

double largest_corner_move(const view_geometry& g, frame_size frame) {
  view_geometry without_shift = g;
  without_shift.shift_rows = 0;
  const source_warp warp = source_warp_of(without_shift, frame);
  const double right = frame.width - 1.0, bottom = frame.height - 1.0;
  double largest = 0;
  for (const point corner :
       {point{0, 0}, point{right, 0}, point{0, bottom}, point{right, bottom}}) {
    const point moved = apply(warp, corner);
    largest = std::max(largest, std::hypot(moved.x - corner.x, moved.y - corner.y));
  }
  return largest;
}
