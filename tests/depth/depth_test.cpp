// A right view made from a picture and its depth, against a scene of known
// depth rendered here: a textured background at the screen and a textured
// square in front of it, seen from both eyes. The synthesised view is the
// true right view wherever both eyes see the scene, and what the square
// uncovers is filled from the background, never black; every output form
// takes the pair so made, and bad depth maps are one clear line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

constexpr int width = 160, height = 96;
constexpr int square_x = 50, square_y = 30, square_size = 40;
constexpr int near_disparity = 12;

// Textures that no shift maps onto themselves.
rgb_pixel background(int x, int y) {
  const uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  return {60 + h % 120, 80 + (h >> 8) % 100, 40 + (h >> 16) % 140};
}
rgb_pixel square(int x, int y) {
  return {static_cast<uint32_t>(200 + (x * 7 + y * 3) % 55),
          static_cast<uint32_t>(30 + (x * y) % 40), 20};
}

// The scene from the left eye (shift 0) or the right (the square moved
// left by its disparity), and its depth: the square light, the rest dark.
test_image view(int shift) {
  test_image v{width, height, 255, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = x + shift;  // the square's own column seen here
      const bool in_square = y >= square_y && y < square_y + square_size && sx >= square_x &&
                             sx < square_x + square_size;
      v.pixels.push_back(in_square ? square(sx, y) : background(x, y));
    }
  return v;
}

test_image depth_map(unsigned maxval, bool near_dark) {
  test_image d{width, height, maxval, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool in_square = y >= square_y && y < square_y + square_size && x >= square_x &&
                             x < square_x + square_size;
      const unsigned v = in_square != near_dark ? maxval : 0;
      d.pixels.push_back({v, v, v});
    }
  return d;
}

struct written_views {
  test_image left, right;
};

written_views output_views(const std::vector<std::string>& args) {
  process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const test_image both = parse_raw_ppm(r.out);
  written_views v{{width, height, both.maxval, {}}, {width, height, both.maxval, {}}};
  for (int y = 0; y < both.height; ++y)
    for (int x = 0; x < both.width; ++x)
      (x < width ? v.left : v.right)
          .pixels.push_back(both.pixels[static_cast<size_t>(y) * both.width + x]);
  return v;
}

TEST(depth, makes_the_true_right_view_where_both_eyes_see) {
  scratch_dir dir;
  const test_image left = view(0), truth = view(near_disparity);
  const std::string picture = dir.write("left.ppm", encode_pnm(left, '6'));
  const std::string range = "--depth-range=" + std::to_string(near_disparity) + ",0";
  const struct {
    const char* what;
    std::string depth;
    std::vector<std::string> options;
  } cases[] = {
      {"light near, 8 bits", dir.write("d8.pgm", encode_pnm(depth_map(255, false), '5')), {}},
      {"dark near, 16 bits",
       dir.write("d16.pgm", encode_pnm(depth_map(65535, true), '5')),
       {"--depth-near=dark"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--output-layout=sbs", range, "--depth=" + c.depth};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(picture);
    const written_views v = output_views(args);
    ASSERT_EQ(v.right.pixels.size(), truth.pixels.size());
    EXPECT_TRUE(v.left.pixels == left.pixels) << "the left view as given";
    size_t wrong = 0, black = 0, uncovered = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const size_t at = static_cast<size_t>(y) * width + x;
        const rgb_pixel& p = v.right.pixels[at];
        black += p.r == 0 && p.g == 0 && p.b == 0;
        // What the square hid from the left eye: the right eye sees the
        // background there, which the left view never showed.
        const bool hidden = y >= square_y && y < square_y + square_size &&
                            x >= square_x + square_size - near_disparity &&
                            x < square_x + square_size;
        if (hidden) {
          ++uncovered;
          continue;
        }
        wrong += !(p == truth.pixels[at]);
      }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(black, 0u);
    EXPECT_EQ(uncovered, static_cast<size_t>(near_disparity * square_size));
  }
}

// A slanted surface, its disparity growing across the row from 2 to 14
// columns, never whole between: each place of the made view is the
// texture where the right eye's ray meets the surface, within what reading
// between two pixels of a cosine of 16 columns costs (about 2 levels);
// moving each pixel to its nearest whole column is off by up to 20.
TEST(depth, moves_a_slanted_surface_by_fractions_of_a_column) {
  scratch_dir dir;
  constexpr int w = 200, h = 4;
  constexpr double far = 2, near = 14, pi = 3.14159265358979;
  const auto texture = [](double x) { return 128 + 100 * std::cos(2 * pi * x / 16); };
  test_image left{w, h, 255, {}}, depth{w, h, 65535, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = static_cast<uint32_t>(std::lround(texture(x)));
      left.pixels.push_back({c, c, 255 - c});
      const auto v = static_cast<uint32_t>(std::lround(65535.0 * x / (w - 1)));
      depth.pixels.push_back({v, v, v});
    }
  const std::string picture = dir.write("slant.ppm", encode_pnm(left, '6'));
  const std::string map = dir.write("slant-depth.pgm", encode_pnm(depth, '5'));
  process_result r = run_tool({"--output-layout=separate", "--depth=" + map, "--depth-range=14,2",
                               picture, "-o", dir.path("v.ppm")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const test_image made = parse_raw_ppm(read_file(dir.path("v_R.ppm")));
  ASSERT_EQ(made.width, w);
  // The left column s is seen at t = s - d(s), d(s) = far + (near - far) s / (w - 1).
  const double slope = (near - far) / (w - 1);
  double worst = 0;
  for (int y = 0; y < h; ++y)
    for (int t = 0; t < w; ++t) {
      const double s = (t + far) / (1 - slope);
      if (s > w - 1) continue;
      const rgb_pixel& p = made.pixels[static_cast<size_t>(y) * w + t];
      worst = std::max(worst, std::fabs(p.r - texture(s)));
      worst = std::max(worst, std::fabs((255.0 - p.b) - texture(s)));
    }
  EXPECT_LE(worst, 3.0);
}

// A picture beside its depth (--layout=sbs-depth) is the picture and the
// depth as two files; the anaglyph of every method is that of the pair so
// made; the default range spans --depth-budget of the width, far at 0.
TEST(depth, beside_its_picture_or_apart_makes_one_pair) {
  scratch_dir dir;
  const test_image left = view(0), depth = depth_map(255, false);
  test_image beside{2 * width, height, 255, {}};
  for (int y = 0; y < height; ++y)
    for (const test_image* half : {&left, &depth})
      for (int x = 0; x < width; ++x)
        beside.pixels.push_back(half->pixels[static_cast<size_t>(y) * width + x]);
  const std::string picture = dir.write("left.ppm", encode_pnm(left, '6'));
  const std::string map = dir.write("depth.ppm", encode_pnm(depth, '6'));
  const std::string both = dir.write("both.ppm", encode_pnm(beside, '6'));
  for (const char* method : {"--method=gray", "--method=dubois", "--method=color"}) {
    const std::string apart = run_tool({method, "--depth=" + map, picture}).out;
    EXPECT_FALSE(apart.empty());
    EXPECT_TRUE(run_tool({method, "--layout=sbs-depth", both}).out == apart) << method;
    // The pair itself, written out and given back as two files.
    const written_views v = output_views({"--output-layout=sbs", "--depth=" + map, picture});
    const std::string l = dir.write("l.ppm", encode_pnm(v.left, '6'));
    const std::string r = dir.write("r.ppm", encode_pnm(v.right, '6'));
    EXPECT_TRUE(run_tool({method, l, r}).out == apart) << method;
  }
  // --depth-budget=10: the square 16 columns (10% of 160) in front.
  const written_views v =
      output_views({"--output-layout=sbs", "--depth-budget=10", "--depth=" + map, picture});
  EXPECT_TRUE(v.right.pixels[static_cast<size_t>(square_y) * width + square_x - 16] ==
              left.pixels[static_cast<size_t>(square_y) * width + square_x]);
}

TEST(depth, that_cannot_serve_is_one_clear_line) {
  scratch_dir dir;
  const std::string picture = dir.write("left.ppm", encode_pnm(view(0), '6'));
  const std::string map = dir.write("depth.pgm", encode_pnm(depth_map(255, false), '5'));
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--depth=" + dir.path("missing.pgm"), picture},
       "cannot open " + dir.path("missing.pgm") + ": No such file or directory"},
      {{"--depth=" + map, "--align", picture},
       "--depth makes the right view from the left and its depth: there is no pair to measure "
       "(--align, --measure, --match-colors, --float-window)"},
      {{"--depth-near=dark", picture, picture},
       "--depth-near and --depth-range are for --depth=FILE or --layout=sbs-depth"},
      {{"--depth-near=far", "--depth=" + map, picture},
       "unknown --depth-near value 'far' (allowed: light or dark)"},
      {{"--depth=" + map, "--layout=sbs", picture},
       "--depth names the left view's depth map: give the left view alone, with no --layout "
       "(--layout=sbs-depth is a picture with its depth beside it)"},
  };
  for (const auto& c : cases) expect_refused(c.args, c.said);
  // A depth map of another size is scaled to the picture's.
  test_image small{width / 2, height / 2, 255, {}};
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width / 2; ++x) small.pixels.push_back({0, 0, 0});
  const std::string half = dir.write("half.pgm", encode_pnm(small, '5'));
  const process_result r = run_tool({"--depth=" + half, picture});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
