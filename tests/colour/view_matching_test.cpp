// Making the views look alike before they are mixed, on a real pair (the
// aloe, photographed, its right view a few levels darker): the right view
// given another exposure, contrast, gamma or tint by a curve written here,
// then --match-colors, whose right view must come out as the photographed
// one does (both matched to the left), the left view untouched; and a pair
// that is matched already left nearly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

const std::string aloe_left = SAMPLE_DIR "/aloe-left.ppm",
                  aloe_right = SAMPLE_DIR "/aloe-right.ppm";

// What a camera of another exposure does to a channel: on 0..1,
// lift + gain * in^gamma, clipped.
struct tint {
  const char* name;
  double gain[3], lift[3], gamma[3];
};

constexpr tint tints[] = {
    {"darker by a third", {0.7, 0.7, 0.7}, {0, 0, 0}, {1, 1, 1}},
    {"brighter by 25 levels", {0.9, 0.9, 0.9}, {0.098, 0.098, 0.098}, {1, 1, 1}},
    {"gamma 1.5", {1, 1, 1}, {0, 0, 0}, {1.5, 1.5, 1.5}},
    {"contrast 0.6", {0.6, 0.6, 0.6}, {0.2, 0.2, 0.2}, {1, 1, 1}},
    {"warmer, and darker in blue", {1.05, 0.95, 0.75}, {0.02, 0, 0}, {1, 1.1, 1.2}},
};

test_image tinted(const test_image& view, const tint& t) {
  test_image out = view;
  const auto channel = [&](uint32_t v, int c) {
    const double in = v / static_cast<double>(view.maxval);
    const double shown = std::clamp(t.lift[c] + t.gain[c] * std::pow(in, t.gamma[c]), 0.0, 1.0);
    return static_cast<uint32_t>(std::lround(shown * view.maxval));
  };
  for (rgb_pixel& p : out.pixels) p = {channel(p.r, 0), channel(p.g, 1), channel(p.b, 2)};
  return out;
}

// Mean absolute difference per sample, over the columns both views show
// (the middle three quarters).
double mean_difference(const test_image& a, const test_image& b) {
  double sum = 0;
  size_t count = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = a.width / 8; x < a.width - a.width / 8; ++x) {
      const rgb_pixel& p = a.pixels[static_cast<size_t>(y) * a.width + x];
      const rgb_pixel& q = b.pixels[static_cast<size_t>(y) * b.width + x];
      sum += std::abs(static_cast<double>(p.r) - q.r) + std::abs(static_cast<double>(p.g) - q.g) +
             std::abs(static_cast<double>(p.b) - q.b);
      count += 3;
    }
  return sum / static_cast<double>(count);
}

// The two views the tool writes of the aloe pair's left view and right.
tool_views written_views(const scratch_dir& dir, const std::string& right,
                         const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {aloe_left, right, "0"});
  return separate_views(dir, args);
}

TEST(match_colors, brings_a_retinted_right_view_back_and_leaves_the_left_alone) {
  const test_image left = read_with_library(aloe_left), right = read_with_library(aloe_right);
  scratch_dir plain;
  const test_image matched = written_views(plain, aloe_right, {"--match-colors"}).right;
  for (const tint& t : tints) {
    SCOPED_TRACE(t.name);
    scratch_dir dir;
    const test_image changed = tinted(right, t);
    const std::string path = dir.write("right.ppm", encode_pnm(changed, '6'));
    for (const char* align : {"", "--align"}) {
      SCOPED_TRACE(align);
      std::vector<std::string> options = {"--match-colors"};
      if (*align != '\0') options.push_back(align);
      const tool_views v = written_views(dir, path, options);
      EXPECT_EQ(v.left.pixels, left.pixels);
      if (*align != '\0') continue;  // the corrected right view is resampled
      const double before = mean_difference(changed, matched);
      const double after = mean_difference(v.right, matched);
      EXPECT_LT(after, 2.0) << "from " << before;
      EXPECT_LT(after, before / 4);
    }
  }
}

TEST(match_colors, changes_almost_nothing_on_a_pair_matched_already) {
  scratch_dir dir;
  // The left view seen from 12 columns to the right: one exposure, a
  // parallax, and a strip at the edge that only one view shows.
  test_image left = read_with_library(aloe_left), moved = left;
  for (int y = 0; y < left.height; ++y)
    for (int x = 0; x < left.width; ++x)
      moved.pixels[static_cast<size_t>(y) * left.width + x] =
          left.pixels[static_cast<size_t>(y) * left.width + std::min(left.width - 1, x + 12)];
  const std::string path = dir.write("moved.ppm", encode_pnm(moved, '6'));
  const tool_views v = written_views(dir, path, {"--match-colors"});
  EXPECT_LT(mean_difference(v.right, moved), 0.5);
  // And the same view as both is left exactly as it was.
  const tool_views same = written_views(dir, aloe_left, {"--match-colors"});
  EXPECT_EQ(same.right.pixels, same.left.pixels);
}

TEST(match_colors, reports_the_fitted_curves_with_measure) {
  scratch_dir dir;
  const std::string path =
      dir.write("right.ppm", encode_pnm(tinted(read_with_library(aloe_right), tints[0]), '6'));
  const process_result r = run_tool({"--measure", "--match-colors", aloe_left, path});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // A right view darker by 0.7 is brought back by a gain near 1/0.7.
  double gain[3], gamma[3], lift[3];
  const size_t at = r.out.find("colors=");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "colors=%lf*x^%lf%lf,%lf*x^%lf%lf,%lf*x^%lf%lf",
                        &gain[0], &gamma[0], &lift[0], &gain[1], &gamma[1], &lift[1], &gain[2],
                        &gamma[2], &lift[2]),
            9)
      << r.out;
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(gain[c] * std::pow(0.5, gamma[c]) + lift[c], 0.5 / 0.7, 0.05) << c;
    EXPECT_NEAR(gain[c] * std::pow(0.2, gamma[c]) + lift[c], 0.2 / 0.7, 0.05) << c;
  }
}

TEST(match_colors, of_jpeg_views_sampled_small_match_as_their_pixels_do) {
  // The aloe at twice its size, the right view darker, as JPEGs: the
  // colours are then sampled from views decoded at an eighth of their size.
  scratch_dir dir;
  const auto doubled = [](const test_image& view) {
    test_image out;
    out.width = 2 * view.width;
    out.height = 2 * view.height;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        out.pixels[static_cast<size_t>(y) * out.width + x] =
            view.pixels[static_cast<size_t>(y / 2) * view.width + x / 2];
    return out;
  };
  const std::string l = dir.write("l.ppm", encode_pnm(doubled(read_with_library(aloe_left)), '6'));
  const std::string r =
      dir.write("r.ppm", encode_pnm(doubled(tinted(read_with_library(aloe_right), tints[4])), '6'));
  ASSERT_EQ(run_tool({"--output-layout=separate", l, r, "0", "-o", dir.path("j.jpg")}).exit_status,
            0);
  // The JPEGs' own pixels, as PPM files, for the matching at full size.
  ASSERT_EQ(run_tool({"--output-layout=separate", dir.path("j_L.jpg"), dir.path("j_R.jpg"), "0",
                      "-o", dir.path("d.ppm")})
                .exit_status,
            0);
  const auto matched = [&](const std::string& left, const std::string& right) {
    const process_result run = run_tool(
        {"--match-colors", "--output-layout=separate", left, right, "0", "-o", dir.path("m.ppm")});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return parse_raw_ppm(read_file(dir.path("m_R.ppm")));
  };
  const test_image small = matched(dir.path("j_L.jpg"), dir.path("j_R.jpg"));
  const test_image whole = matched(dir.path("d_L.ppm"), dir.path("d_R.ppm"));
  EXPECT_LT(mean_difference(small, whole), 1.0);
}

}  // namespace
