/*
 * Builds the left-to-right map from a view's geometry, reads the geometry back from such a map,
 * and supplies the 3x3 matrix algebra for both. Each conversion composes three matrices, applied
 * right to left: into the other coordinates, the map itself, and back out. Maps for reduced copies
 * are made the same way.
 */
#include "view_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double degrees_per_radian = 57.29577951308232;

struct normalisation {
  double cx, cy, n;
};

normalisation normalisation_of(frame_size f) {
  const double longer = std::max(f.width, f.height);
  // For 1920 x 1080 the centre is (959.5, 539.5) and n is 960; the floor of 0.5 keeps n above zero
  // for an empty frame.
  return {(f.width - 1) / 2.0, (f.height - 1) / 2.0, std::max(longer / 2.0, 0.5)};
}

// Pixels to normalised coordinates, and back.
homography to_normalised(const normalisation& z) {
  return {{1 / z.n, 0, -z.cx / z.n, 0, 1 / z.n, -z.cy / z.n, 0, 0, 1}};
}
homography to_pixels(const normalisation& z) { return {{z.n, 0, z.cx, 0, z.n, z.cy, 0, 0, 1}}; }

}  // namespace

homography right_source_map(const view_geometry& g, frame_size frame) {
  const double turn = g.rotation_degrees / degrees_per_radian;
  const double c = g.scale * std::cos(turn), s = g.scale * std::sin(turn);
  const normalisation z = normalisation_of(frame);
  // Counter-clockwise as seen, with y downwards.
  const homography in_normalised = {
      {c, s, 0, -s, c, g.shift_rows / z.n, g.keystone_x, g.keystone_y, 1}};
  return compose(to_pixels(z), compose(in_normalised, to_normalised(z)));
}

view_geometry geometry_of_map(const homography& h, frame_size frame) {
  const normalisation z = normalisation_of(frame);
  homography k = compose(to_normalised(z), compose(h, to_pixels(z)));
  // A homography is defined only up to a factor, so m[8] is brought to 1 before the entries are
  // read; being last, it stays intact as the divisor until the others are done.
  for (double& v : k.m) v /= k.m[8];
  view_geometry g;
  // The first row starts with scale times cosine and sine, so its angle is the rotation and its
  // length the scale.
  g.rotation_degrees = std::atan2(k.m[1], k.m[0]) * degrees_per_radian;
  g.scale = std::hypot(k.m[0], k.m[1]);
  g.shift_rows = k.m[5] * z.n;
  g.keystone_x = k.m[6];
  g.keystone_y = k.m[7];
  return g;
}

homography compose(const homography& a, const homography& b) {
  homography c{};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      c.m[3 * r + k] =
          a.m[3 * r] * b.m[k] + a.m[3 * r + 1] * b.m[3 + k] + a.m[3 * r + 2] * b.m[6 + k];
  return c;
}

homography reduced_to_full(double factor_x, double factor_y) {
  // With factor 2, sample 3 goes to 2 * 3 + 0.5 = 6.5, midway between pixels 6 and 7.
  return {{factor_x, 0, (factor_x - 1) / 2, 0, factor_y, (factor_y - 1) / 2, 0, 0, 1}};
}

homography map_in_reduced_samples(const homography& full_map, double factor_x, double factor_y) {
  const homography up = reduced_to_full(factor_x, factor_y);
  return compose(inverse(up), compose(full_map, up));
}

homography inverse(const homography& h) {
  const double* m = h.m;
  const double a = m[4] * m[8] - m[5] * m[7], b = m[5] * m[6] - m[3] * m[8],
               c = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * a + m[1] * b + m[2] * c;
  // A singular map yields all zeros here instead of infinities.
  const double d = det != 0 ? 1 / det : 0;
  return {{a * d, (m[2] * m[7] - m[1] * m[8]) * d, (m[1] * m[5] - m[2] * m[4]) * d, b * d,
           (m[0] * m[8] - m[2] * m[6]) * d, (m[2] * m[3] - m[0] * m[5]) * d, c * d,
           (m[1] * m[6] - m[0] * m[7]) * d, (m[0] * m[4] - m[1] * m[3]) * d}};
}

point apply(const homography& h, point p) {
  const double w = h.m[6] * p.x + h.m[7] * p.y + h.m[8];
  return {(h.m[0] * p.x + h.m[1] * p.y + h.m[2]) / w, (h.m[3] * p.x + h.m[4] * p.y + h.m[5]) / w};
}
