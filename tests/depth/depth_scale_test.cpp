// --depth-scale: a pair's right view remade from its left one and the
// pair's own dense disparities. A scene rendered here with known depths
// (a textured background and a square nearer), remade at half its depth,
// against the same scene rendered at half its disparities; 1 is the pair as
// it is, byte for byte, and 0 makes the right view the left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

constexpr int width = 240, height = 120;
constexpr int square_x = 90, square_y = 35, square_size = 50;

// Textures that no shift maps onto themselves, smooth enough to be
// matched at any scale.
rgb_pixel texture(int x, int y, uint32_t seed) {
  const uint32_t h = (static_cast<uint32_t>(x / 2) * 73856093u) ^
                     (static_cast<uint32_t>(y / 2) * 19349663u) ^ seed;
  return {40 + h % 170, 50 + (h >> 8) % 150, 30 + (h >> 16) % 180};
}

// The scene seen from an eye whose background moves far columns and the
// square near columns: the right eye sees a thing at x - disparity.
test_image scene(int far, int near) {
  test_image v{width, height, 255, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = x + near;  // the square's own column seen here
      const bool in_square = y >= square_y && y < square_y + square_size && sx >= square_x &&
                             sx < square_x + square_size;
      v.pixels.push_back(in_square ? texture(sx, y, 0x5a5a5a) : texture(x + far, y, 0x1234567));
    }
  return v;
}

double mean_difference_inside(const test_image& a, const test_image& b, int margin) {
  double sum = 0;
  size_t n = 0;
  for (int y = margin; y < height - margin; ++y)
    for (int x = margin; x < width - margin; ++x) {
      // Away from the square's edges, where the eyes see different things.
      const bool near_edge = y >= square_y - 3 && y < square_y + square_size + 3 &&
                             ((x >= square_x - 16 && x < square_x + 4) ||
                              (x >= square_x + square_size - 16 && x < square_x + square_size + 4));
      if (near_edge) continue;
      const rgb_pixel& p = a.pixels[static_cast<size_t>(y) * width + x];
      const rgb_pixel& q = b.pixels[static_cast<size_t>(y) * width + x];
      sum += std::fabs(static_cast<double>(p.r) - q.r) + std::fabs(static_cast<double>(p.g) - q.g) +
             std::fabs(static_cast<double>(p.b) - q.b);
      n += 3;
    }
  return sum / static_cast<double>(n);
}

TEST(depth_scale, at_a_half_remakes_the_scene_at_half_its_disparities) {
  scratch_dir dir;
  const std::string l = dir.write("l.ppm", encode_pnm(scene(0, 0), '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(scene(4, 16), '6'));
  const tool_views made = separate_views(dir, {"--depth-scale=0.5", l, r, "0"});
  const test_image truth = scene(2, 8);
  const double error = mean_difference_inside(made.right, truth, 20);
  // The pair's own right view is that far from the half-way one.
  const double as_shot = mean_difference_inside(parse_raw_ppm(read_file(r)), truth, 20);
  EXPECT_LT(error, 1.0) << "as shot: " << as_shot;
  EXPECT_GT(as_shot, 30.0);
  EXPECT_TRUE(made.left.pixels == scene(0, 0).pixels) << "the left view as given";
  // What the square uncovers at half its disparity (the columns between it
  // and the background the left view shows) is the background the right
  // view saw there, not the edge drawn out.
  double uncovered = 0;
  int counted = 0;
  for (int y = square_y + 4; y < square_y + square_size - 4; ++y)
    for (int x = square_x + square_size - 8 + 1; x < square_x + square_size - 2 - 1; ++x) {
      const rgb_pixel& p = made.right.pixels[static_cast<size_t>(y) * width + x];
      const rgb_pixel& q = truth.pixels[static_cast<size_t>(y) * width + x];
      uncovered += std::fabs(static_cast<double>(p.g) - q.g);
      ++counted;
    }
  EXPECT_LT(uncovered / counted, 2.0);
}

TEST(depth_scale, of_one_is_the_pair_and_of_zero_the_left_view_twice) {
  scratch_dir dir;
  const std::string l = dir.write("l.ppm", encode_pnm(scene(0, 0), '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(scene(4, 16), '6'));
  for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                  {"--align"},
                                                  {"--method=dubois", "--swap"},
                                                  {"--output-layout=sbs"},
                                                  {"--align", "--crop", "--output-layout=tb"}}) {
    std::vector<std::string> with = options, without = options;
    with.push_back("--depth-scale=1");
    for (auto* args : {&with, &without}) args->insert(args->end(), {l, r, "12"});
    const process_result a = run_tool(with), b = run_tool(without);
    EXPECT_EQ(a.exit_status, 0) << a.err;
    EXPECT_TRUE(a.out == b.out && a.err == b.err) << (options.empty() ? "" : options[0]);
  }
  const tool_views flat = separate_views(dir, {"--depth-scale=0", l, r, "0"});
  EXPECT_TRUE(flat.right.pixels == flat.left.pixels);
}

// A pair's wiggle of three views: the middle one remade at half the pair's
// disparities, the last the right view as read; shown forward and back
// (a lossless WebP keeps every pixel).
TEST(depth_scale, a_pairs_wiggle_shows_the_view_half_way) {
  NEED(python_imports("PIL"), "Pillow");
  scratch_dir dir;
  const std::string l = dir.write("l.ppm", encode_pnm(scene(0, 0), '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(scene(4, 16), '6'));
  const process_result made = run_tool({"--output-layout=wiggle", "--wiggle-frames=3",
                                        "--quality=100", l, r, "-o", dir.path("w.webp")});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  EXPECT_EQ(python_helper_says(TESTS_DIR "/pillow_helper.py",
                               {"animation", dir.path("w.webp"), dir.path("f")}),
            "WEBP 4 0 120,120,120,120\n");
  std::vector<test_image> frames;
  for (const char* name : {"f0.ppm", "f1.ppm", "f2.ppm", "f3.ppm"})
    frames.push_back(parse_raw_ppm(read_file(dir.path(name))));
  EXPECT_TRUE(frames[0].pixels == scene(0, 0).pixels);
  EXPECT_LT(mean_difference_inside(frames[1], scene(2, 8), 20), 1.0);
  EXPECT_TRUE(frames[2].pixels == scene(4, 16).pixels);
  EXPECT_TRUE(frames[3].pixels == frames[1].pixels);
}

TEST(depth_scale, that_cannot_be_is_one_clear_line) {
  scratch_dir dir;
  const std::string p = dir.write("p.ppm", encode_pnm(scene(0, 0), '6'));
  const std::string flat = dir.write(
      "flat.ppm",
      encode_pnm(test_image{64, 48, 255, std::vector<rgb_pixel>(64 * 48, {128, 128, 128})}, '6'));
  const std::string d = dir.write(
      "d.pgm",
      encode_pnm(test_image{width, height, 255,
                            std::vector<rgb_pixel>(static_cast<size_t>(width) * height, {9, 9, 9})},
                 '5'));
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--depth-scale=0.5", "--depth=" + d, p},
       "--depth-scale changes the depth of a pair as shot: a picture and its depth map takes "
       "--depth-range"},
      {{"--depth-scale=0.5", "--frames", p, p},
       "--depth-scale remakes one pair's right view: give a pair of pictures, not --frames"},
      {{"--depth-scale=0.5", "--measure", p, p},
       "--depth-scale remakes a picture: --measure writes none"},
      {{"--depth-scale=0.5", flat, flat},
       "cannot measure the pair's depth: its views give too little to match (0 consistent "
       "matches; a flat picture, noise, or two different scenes)"},
      {{"--depth-scale=5", p, p},
       "bad --depth-scale value '5' (allowed: a factor of the depth as shot, from 0 (none) to 4: "
       "0.5 halves it)"},
  };
  for (const auto& c : cases) expect_refused(c.args, c.said);
  // A film, known by its content: refused before a frame is written.
  NEED(::access("/usr/bin/ffmpeg", X_OK) == 0, "ffmpeg");
  const std::string film = dir.path("f.mkv");
  ASSERT_EQ(run_process("/usr/bin/ffmpeg",
                        {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x32:rate=5",
                         "-frames:v", "3", "-c:v", "ffv1", film})
                .exit_status,
            0);
  expect_refused(
      {"--depth-scale=0.5", "--layout=sbs", film},
      "--depth-scale remakes one pair's right view: give a pair of pictures, not a film");
}

}  // namespace
