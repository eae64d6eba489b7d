/*
 * Finds the four map places around each pixel of a row, then either blends their disparities or
 * picks one. Nothing is kept between calls, so rows may come in any order.
 */
#include "disparity_rows.h"

#include <algorithm>
#include <cmath>

namespace {

// Places around whose disparities differ by more than this lie on two
// surfaces.
constexpr double one_surface = 1.0;

struct place {
  int x, y;
};

}  // namespace

void disparity_row(const disparity_map& map, const rgb_pixel* left, int width, unsigned maxval,
                   int y, double* out) {
  // Place centres sit at half steps: with 4 rows a place, row 5 gives 5.5 / 4 - 0.5 = 0.875,
  // between places 0 and 1. The clamp keeps border rows on the map, which must not be empty.
  const double v = std::clamp((y + 0.5) / map.rows_per_place - 0.5, 0.0, map.height - 1.0);
  const int v0 = static_cast<int>(v), v1 = std::min(v0 + 1, map.height - 1);
  const double fy = v - v0;
  const auto at = [&](int px, int py) {
    return static_cast<size_t>(py) * static_cast<size_t>(map.width) + static_cast<size_t>(px);
  };
  for (int x = 0; x < width; ++x) {
    const double u = std::clamp((x + 0.5) / map.columns_per_place - 0.5, 0.0, map.width - 1.0);
    const int u0 = static_cast<int>(u), u1 = std::min(u0 + 1, map.width - 1);
    const double fx = u - u0;
    const place around[4] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
    float low = map.disparities[at(u0, v0)], high = low;
    for (const place& p : around) {
      low = std::min(low, map.disparities[at(p.x, p.y)]);
      high = std::max(high, map.disparities[at(p.x, p.y)]);
    }
    if (high - low <= one_surface) {
      out[x] =
          (map.disparities[at(u0, v0)] * (1 - fx) + map.disparities[at(u1, v0)] * fx) * (1 - fy) +
          (map.disparities[at(u0, v1)] * (1 - fx) + map.disparities[at(u1, v1)] * fx) * fy;
      continue;
    }
    const rgb_pixel& p = left[x];
    // Scaled to 0..255 whatever maxval is, to compare with the map's bytes.
    const double brightness = (p.r + 2.0 * p.g + p.b) / 4 * 255 / maxval;
    double best = 1e30;
    // The position term adds at most 0.02, so it settles only near ties in brightness.
    for (const place& q : around) {
      // Nearer in brightness wins; of two alike, the nearer place.
      const double distance = std::fabs(map.brightness[at(q.x, q.y)] - brightness) +
                              0.01 * (std::fabs(q.x - u) + std::fabs(q.y - v));
      if (distance < best) {
        best = distance;
        out[x] = map.disparities[at(q.x, q.y)];
      }
    }
  }
}
