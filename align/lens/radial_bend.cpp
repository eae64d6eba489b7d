#include "radial_bend.h"

#include <algorithm>
#include <cmath>

radial_bend radial_bend_of(double k, frame_size frame) {
  return {k, (frame.width - 1) / 2.0, (frame.height - 1) / 2.0,
          std::max(std::max(frame.width, frame.height) / 2.0, 0.5)};
}

point bent(const radial_bend& b, point p) {
  if (b.k == 0) return p;
  const double u = (p.x - b.cx) / b.n, v = (p.y - b.cy) / b.n;
  const double f = 1 + b.k * (u * u + v * v);
  return {b.cx + u * f * b.n, b.cy + v * f * b.n};
}

void straighten_normalised(double k, double* u, double* v) {
  if (k == 0) return;
  // r (1 + k r^2) = r', solved by Newton's method from r': a few steps
  // reach the double's precision for any bend a lens shows.
  const double bent_r = std::sqrt(*u * *u + *v * *v);
  if (bent_r == 0) return;
  double r = bent_r;
  for (int step = 0; step < 8; ++step) {
    const double slope = 1 + 3 * k * r * r;
    if (slope <= 0) break;  // past the bend's turning point: keep the last
    r -= (r * (1 + k * r * r) - bent_r) / slope;
  }
  const double scale = r / bent_r;
  *u *= scale;
  *v *= scale;
}

point straightened(const radial_bend& b, point p) {
  if (b.k == 0) return p;
  double u = (p.x - b.cx) / b.n, v = (p.y - b.cy) / b.n;
  straighten_normalised(b.k, &u, &v);
  return {b.cx + u * b.n, b.cy + v * b.n};
}

source_warp source_warp_of(const view_geometry& g, frame_size frame) {
  return {right_source_map(g, frame), radial_bend_of(g.radial, frame)};
}
