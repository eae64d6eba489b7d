// The geometry of hand-held pairs on its own: the map and its numbers, the
// robust fit on matches made from a known geometry, the resampling against
// a bilinear interpolation written out here, and the crop rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common_cover.h"
#include "corners.h"
#include "fit_geometry.h"
#include "radial_bend.h"
#include "resample.h"
#include "view_geometry.h"

namespace {

constexpr double pi = 3.14159265358979323846;

TEST(view_geometry, round_trips_and_moves_corners_as_a_turn_does) {
  const frame_size frame{1200, 800};
  const view_geometry g{1.5, 1.02, -7.25, 0.01, -0.02};
  const view_geometry back = geometry_of_map(right_source_map(g, frame), frame);
  EXPECT_NEAR(back.rotation_degrees, g.rotation_degrees, 1e-9);
  EXPECT_NEAR(back.scale, g.scale, 1e-12);
  EXPECT_NEAR(back.shift_rows, g.shift_rows, 1e-9);
  EXPECT_NEAR(back.keystone_x, g.keystone_x, 1e-12);
  EXPECT_NEAR(back.keystone_y, g.keystone_y, 1e-12);
  EXPECT_NEAR(largest_corner_move(view_geometry{}, frame), 0.0, 1e-9);
  // A turn by t about the centre moves a corner at distance r by 2 r sin(t/2).
  const double r = std::hypot(599.5, 399.5);
  EXPECT_NEAR(largest_corner_move(view_geometry{2, 1, 0, 0, 0}, frame), 2 * r * std::sin(pi / 180),
              1e-6);
  // Counter-clockwise as seen: the top-right corner's content lies higher.
  const point moved = apply(right_source_map(view_geometry{2, 1, 0, 0, 0}, frame), {1199, 0});
  EXPECT_LT(moved.y, 0);
  // A whole-row shift moves no corner apart from itself.
  EXPECT_NEAR(largest_corner_move(view_geometry{0, 1, 12.5, 0, 0}, frame), 0.0, 1e-9);
}

// Matches of a scene at varied depths seen through a known geometry: the
// left point, and in the right view where the geometry puts the content
// of the left point moved by its disparity.
std::vector<point_match> matches_of(const view_geometry& g, frame_size frame, size_t count,
                                    double noise, double outliers, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> across(0, frame.width - 1), down(0, frame.height - 1);
  std::uniform_real_distribution<double> depth(-20, 120), unit(0, 1);
  std::normal_distribution<double> error(0, noise);
  const homography map = right_source_map(g, frame);
  std::vector<point_match> matches;
  for (size_t i = 0; i < count; ++i) {
    const double x = across(random), y = down(random);
    point right = apply(map, {x - depth(random), y});
    right.y += error(random);
    if (unit(random) < outliers) right.y += (unit(random) < 0.5 ? -1 : 1) * (3 + 20 * unit(random));
    matches.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(right.x),
                       static_cast<float>(right.y)});
  }
  return matches;
}

TEST(fit_view_geometry, finds_a_known_geometry_whatever_the_depth_and_despite_outliers) {
  const frame_size frame{1600, 1000};
  const view_geometry cases[] = {{0, 1, 0, 0, 0},
                                 {3, 1, 0, 0, 0},
                                 {-3, 1.03, 50, 0, 0},
                                 {0.5, 0.97, -40, 0.01, -0.005},
                                 {-1.2, 1.01, 12, -0.02, 0.015}};
  for (const view_geometry& truth : cases) {
    std::vector<point_match> m = matches_of(truth, frame, 600, 0.2, 0.25, 7);
    bool inliers[600];
    std::vector<double> scratch(4 * m.size());
    const geometry_fit fit =
        fit_view_geometry(m.data(), m.size(), frame, fit_settings{}, inliers, scratch.data());
    ASSERT_TRUE(fit.found);
    const view_geometry& g = fit.geometry;
    EXPECT_NEAR(g.rotation_degrees, truth.rotation_degrees, 0.01) << truth.rotation_degrees;
    EXPECT_NEAR(g.scale, truth.scale, 0.0005) << truth.rotation_degrees;
    EXPECT_NEAR(g.shift_rows, truth.shift_rows, 0.1) << truth.rotation_degrees;
    EXPECT_NEAR(g.keystone_x, truth.keystone_x, 0.002) << truth.rotation_degrees;
    EXPECT_NEAR(g.keystone_y, truth.keystone_y, 0.002) << truth.rotation_degrees;
    // Noise of 0.2 rows: a median distance of about 0.13 (0.674 sigma).
    EXPECT_LT(fit.median_residual, 0.2);
    EXPECT_GT(fit.inliers, 400u);
  }
}

// Bilinear interpolation written out, in double, with the edge rule of the
// resampler: within half a sample of the view's edge samples they repeat;
// further out is black.
rgb_pixel bilinear(const std::vector<rgb_pixel>& view, frame_size size, double x, double y) {
  if (x < -0.5 || x > size.width - 0.5 || y < -0.5 || y > size.height - 0.5) return {0, 0, 0};
  const auto at = [&](int i, int j, int c) {
    i = std::clamp(i, 0, size.width - 1);
    j = std::clamp(j, 0, size.height - 1);
    const rgb_pixel& p = view[static_cast<size_t>(j) * size.width + i];
    return static_cast<double>(c == 0 ? p.r : c == 1 ? p.g : p.b);
  };
  const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
  const double fx = x - i, fy = y - j;
  uint32_t v[3];
  for (int c = 0; c < 3; ++c)
    v[c] = static_cast<uint32_t>(
        std::lround((1 - fx) * (1 - fy) * at(i, j, c) + fx * (1 - fy) * at(i + 1, j, c) +
                    (1 - fx) * fy * at(i, j + 1, c) + fx * fy * at(i + 1, j + 1, c)));
  return {v[0], v[1], v[2]};
}

TEST(resample_row, is_the_bilinear_interpolation_at_every_depth) {
  const frame_size size{97, 61};
  for (const unsigned maxval : {255u, 65535u}) {
    std::mt19937 random(maxval);
    std::vector<rgb_pixel> view(static_cast<size_t>(size.width) * size.height);
    const auto sample = [&] { return static_cast<uint32_t>(random() % (maxval + 1)); };
    for (rgb_pixel& p : view) p = {sample(), sample(), sample()};
    const bool wide = maxval > 255;
    std::vector<unsigned char> samples(packed_row_bytes(size.width, wide) * size.height);
    const packed_ring ring{samples.data(), size.height, size.width, wide};
    for (int y = 0; y < size.height; ++y)
      pack_row(ring, y, &view[static_cast<size_t>(y) * size.width]);
    // The last two with a lens's bend, barrel and pincushion.
    for (const view_geometry& g : {view_geometry{}, view_geometry{2.5, 1.02, 3.3, 0, 0},
                                   view_geometry{-1, 0.98, -2.1, 0.03, -0.02},
                                   view_geometry{0, 1, 0, 0, 0, -0.06},
                                   view_geometry{1, 1, 1.5, 0, 0, 0.04, -0.01}}) {
      const source_warp map = source_warp_of(g, size);
      std::vector<rgb_pixel> out(size.width);
      size_t compared = 0;
      for (int y = 0; y < size.height; ++y) {
        int low, high;
        if (!source_rows_for(map, size, y, &low, &high)) continue;
        resample_row(ring, map, size, y, out.data());
        if (!wide) {
          // Into a packed row: the same samples.
          std::vector<unsigned char> packed(3 * static_cast<size_t>(size.width) + 1, 0xAB);
          resample_packed_row(ring, map, size, y, packed.data());
          for (int x = 0; x < size.width; ++x)
            ASSERT_TRUE(packed[3 * x] == out[x].r && packed[3 * x + 1] == out[x].g &&
                        packed[3 * x + 2] == out[x].b)
                << "packed, rotation " << g.rotation_degrees << " at " << x << "," << y;
          ASSERT_EQ(packed.back(), 0xAB);
        }
        for (int x = 0; x < size.width; ++x) {
          // Bent about the centre by hand: r (1 + k r^2).
          point p = apply(map.map, {static_cast<double>(x), static_cast<double>(y)});
          const double n = 97 / 2.0, u = (p.x - 48) / n, v = (p.y - 30) / n;
          const double r2 = u * u + v * v, f = 1 + g.radial_k1 * r2 + g.radial_k2 * r2 * r2;
          p = {48 + u * n * f, 30 + v * n * f};
          const rgb_pixel want = bilinear(view, size, p.x, p.y);
          // The weights are fixed point, in 1/256 of a sample: within the
          // rounding of that, and exact where the map is exact.
          const double tolerance = wide ? 512 : 2;
          for (int c = 0; c < 3; ++c) {
            const double got = c == 0 ? out[x].r : c == 1 ? out[x].g : out[x].b;
            const double expected = c == 0 ? want.r : c == 1 ? want.g : want.b;
            ASSERT_LE(std::fabs(got - expected), tolerance)
                << "maxval " << maxval << " rotation " << g.rotation_degrees << " at " << x << ","
                << y;
            ++compared;
          }
          if (g.rotation_degrees == 0 && g.scale == 1 && g.radial_k1 == 0) {
            ASSERT_TRUE(out[x].r == view[static_cast<size_t>(y) * size.width + x].r);
          }
        }
      }
      EXPECT_GT(compared, 0u);
    }
  }
}

TEST(largest_common_rectangle, lies_where_both_views_reach_and_is_all_of_it_when_aligned) {
  const frame_size frame{400, 300};
  pixel_rectangle r = largest_common_rectangle(right_source_map({}, frame), frame, 10, -10);
  // Aligned, left view from column 10, right view from column -10: output
  // columns 10..389 show both.
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 380);
  EXPECT_EQ(r.height, 300);
  // Turned, keystoned, and bent both ways (both views bent, as a lens
  // bends them).
  for (const view_geometry& g :
       {view_geometry{3, 1, 0, 0, 0}, view_geometry{-2, 1.03, 15, 0.02, 0},
        view_geometry{0, 1, 0, 0, 0, -0.05}, view_geometry{1, 1, 4, 0, 0, 0.04, -0.015}}) {
    view_geometry left{};
    left.radial_k1 = g.radial_k1;
    left.radial_k2 = g.radial_k2;
    const source_warp left_map = source_warp_of(left, frame), map = source_warp_of(g, frame);
    r = largest_common_rectangle(left_map, map, frame, 0, 0);
    ASSERT_GT(r.width, 0);
    ASSERT_GT(r.height, 0);
    // Every pixel on the rectangle's edge is in both views, within their
    // outermost sample centres.
    const auto inside = [&](const source_warp& w, double x, double y) {
      const point there = apply(w, point{x, y});
      return there.x >= 0 && there.x <= frame.width - 1 && there.y >= 0 &&
             there.y <= frame.height - 1;
    };
    for (int x = r.x; x < r.x + r.width; ++x)
      for (const int y : {r.y, r.y + r.height - 1})
        ASSERT_TRUE(inside(map, x, y) && inside(left_map, x, y)) << x << "," << y;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (const int x : {r.x, r.x + r.width - 1})
        ASSERT_TRUE(inside(map, x, y) && inside(left_map, x, y)) << x << "," << y;
    // A turn of 3 degrees leaves well over three quarters of the frame.
    EXPECT_GT(static_cast<double>(r.width) * r.height, 0.75 * frame.width * frame.height);
  }
}

}  // namespace

namespace {

// Shi and Tomasi's measure as its definition gives it: the smaller
// eigenvalue of the 7 x 7 window's moment matrix of central-difference
// gradients, per sample.
double smaller_eigenvalue(const std::vector<uint8_t>& v, int width, int x, int y) {
  double xx = 0, xy = 0, yy = 0;
  const auto at = [&](int i, int j) { return static_cast<double>(v[j * width + i]); };
  for (int j = y - 3; j <= y + 3; ++j)
    for (int i = x - 3; i <= x + 3; ++i) {
      const double gx = (at(i + 1, j) - at(i - 1, j)) / 2, gy = (at(i, j + 1) - at(i, j - 1)) / 2;
      xx += gx * gx;
      xy += gx * gy;
      yy += gy * gy;
    }
  const double mean = (xx + yy) / 2,
               spread = std::sqrt(std::max(0.0, mean * mean - (xx * yy - xy * xy)));
  return (mean - spread) / 49;
}

}  // namespace

TEST(best_corners, picks_each_cell_s_most_detailed_place_looked_at) {
  // Noise of several strengths, flat patches and straight edges (detail in
  // one direction only), on views whose sizes are no multiple of the cell.
  const int width = 203, height = 131;
  std::vector<uint8_t> samples(static_cast<size_t>(width) * height);
  std::mt19937 random(11);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int band = (x / 40 + y / 30) % 4;
      const int noise = static_cast<int>(random() % 256);
      samples[y * width + x] = static_cast<uint8_t>(band == 0   ? 90
                                                    : band == 1 ? (x % 20 < 10 ? 30 : 220)
                                                    : band == 2 ? noise / 16
                                                                : noise);
    }
  const grey_view view{samples.data(), width, height};
  for (const auto& [cell, margin] :
       {std::pair{16, 8}, std::pair{7, 4}, std::pair{64, 2}, std::pair{corner_cell_limit, 30}}) {
    std::vector<corner_place> got(corner_capacity(view, cell));
    got.resize(best_corners(view, cell, margin, got.data(), nullptr));
    // Every second sample of each whole cell, at least margin (and the
    // window's reach) from the edges; strictly more than 4, the first best.
    std::vector<corner_place> want;
    const int edge = std::max(margin, 4);
    for (int cy = 0; cy + cell <= height; cy += cell)
      for (int cx = 0; cx + cell <= width; cx += cell) {
        double best = 4.0;
        corner_place place{-1, -1};
        for (int y = std::max(cy, edge); y < std::min(cy + cell, height - edge); y += 2)
          for (int x = std::max(cx, edge); x < std::min(cx + cell, width - edge); x += 2)
            if (const double d = smaller_eigenvalue(samples, width, x, y); d > best) {
              best = d;
              place = {x, y};
            }
        if (place.x >= 0) want.push_back(place);
      }
    ASSERT_EQ(got.size(), want.size()) << "cell " << cell;
    ASSERT_GT(want.size(), 0u);
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(got[i].x == want[i].x && got[i].y == want[i].y)
          << "cell " << cell << " place " << i << ": " << got[i].x << "," << got[i].y << " not "
          << want[i].x << "," << want[i].y;
  }
  corner_place none[4];
  EXPECT_EQ(best_corners(view, corner_cell_limit + 1, 8, none, nullptr), 0u);
}
