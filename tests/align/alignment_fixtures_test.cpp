// What real photographs do to the measuring, made here from the aloe pair:
// the right view taken with another exposure, a picture of a few hundred
// columns, views shifted by whole columns and rows, a turned view, and stray
// details far in front. Each is measured where the scene gives enough, to
// the column and the row where the answer is known, and the offset stays
// where the scene puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

struct measured {
  int offset = 0, vertical = 0;
  double rotation = 0, scale = 0, kx = 0, ky = 0, residual = 0;
  std::string line;
};

measured measure(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--measure"};
  all.insert(all.end(), args.begin(), args.end());
  process_result r = run_tool(all);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  measured m;
  m.line = r.out;
  size_t matches = 0;
  std::sscanf(r.out.c_str(),
              "offset=%d vertical=%d rotation=%lf scale=%lf keystone=%lf,%lf matches=%zu "
              "residual=%lf",
              &m.offset, &m.vertical, &m.rotation, &m.scale, &m.kx, &m.ky, &matches, &m.residual);
  return m;
}

test_image aloe(const char* side) {
  return read_with_library(std::string(SAMPLE_DIR "/aloe-") + side + ".ppm");
}

test_image changed(test_image image, const std::function<double(double, int)>& f) {
  for (rgb_pixel& p : image.pixels) {
    uint32_t* samples[3] = {&p.r, &p.g, &p.b};
    for (int c = 0; c < 3; ++c)
      *samples[c] = static_cast<uint32_t>(std::clamp(std::lround(f(*samples[c], c)), 0l, 255l));
  }
  return image;
}

// The right view as another camera or another moment would take it: the
// offset of the pair, its vertical shift and its geometry stay.
TEST(exposure, of_the_right_view_changes_neither_what_is_matched_nor_where) {
  scratch_dir dir;
  const std::string left = dir.write("l.ppm", encode_pnm(aloe("left"), '6'));
  const measured base = measure({left, SAMPLE_DIR "/aloe-right.ppm"});
  const struct {
    const char* what;
    std::function<double(double, int)> f;
  } changes[] = {
      {"0.7x gain", [](double v, int) { return 0.7 * v; }},
      {"+25 levels", [](double v, int) { return v + 25; }},
      {"gamma 1.5", [](double v, int) { return 255 * std::pow(v / 255, 1.5); }},
      {"0.6x contrast", [](double v, int) { return 128 + 0.6 * (v - 128); }},
      {"a colour cast", [](double v, int c) { return v * (c == 0   ? 0.8
                                                          : c == 2 ? 1.25
                                                                   : 1); }},
      {"a 10% gain", [](double v, int) { return 1.1 * v; }},
  };
  for (const auto& c : changes) {
    const std::string right = dir.write("r.ppm", encode_pnm(changed(aloe("right"), c.f), '6'));
    const measured m = measure({left, right});
    EXPECT_NEAR(m.offset, base.offset, 1) << c.what << ": " << m.line;
    EXPECT_EQ(m.vertical, 0) << c.what;
    EXPECT_NEAR(m.rotation, 0, 0.05) << c.what;
    EXPECT_LT(m.residual, 0.3) << c.what;
  }
}

// Views moved by whole rows and columns against each other are measured so:
// the shift to the row and the offset to the column, no turn, scale or
// keystone made up from noise.
TEST(shifts, of_whole_rows_and_columns_are_measured_exactly) {
  scratch_dir dir;
  const test_image picture = read_with_library(SAMPLE_DIR "/left.ppm");
  // One picture seen twice, the second moved k columns (and rows) on: a
  // flat scene at disparity -k.
  const auto part = [&](int x0, int y0, int height) {
    test_image p;
    p.width = 600, p.height = height, p.maxval = picture.maxval;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        p.pixels.push_back(picture.pixels[static_cast<size_t>(y + y0) * picture.width + x + x0]);
    return p;
  };
  std::string left = dir.write("l.ppm", encode_pnm(part(30, 0, 480), '6'));
  for (int k : {11, 13, 15, 17, 19}) {
    const std::string right = dir.write("r.ppm", encode_pnm(part(30 - k, 0, 480), '6'));
    const measured m = measure({left, right});
    EXPECT_EQ(m.offset, -k) << m.line;
  }
  left = dir.write("l.ppm", encode_pnm(part(30, 20, 440), '6'));
  for (int rows : {2, 3, -5}) {
    const std::string right = dir.write("r.ppm", encode_pnm(part(20, 20 - rows, 440), '6'));
    const measured m = measure({left, right});
    EXPECT_EQ(m.line.substr(0, m.line.find(" matches")),
              "offset=-10 vertical=" + std::to_string(rows) +
                  " rotation=0.000 scale=1.0000 keystone=0.00000,0.00000")
        << rows;
  }
}

// The nearest part of the scene is a region of it: a few details far in
// front (here six small patches pasted at a large disparity) do not move
// the offset, nor does a turn of the right view.
TEST(nearest, is_a_region_that_strays_and_a_turn_do_not_move) {
  NEED(python_imports("cv2, numpy"), "OpenCV and numpy for Python");
  scratch_dir dir;
  const measured base = measure({SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm"});
  test_image left = aloe("left"), right = aloe("right");
  for (int k = 0; k < 6; ++k) {
    const int x0 = 40 + 40 * k, y0 = 30 + 35 * (k % 3);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        const uint32_t v = static_cast<uint32_t>((x * 97 + y * 31 + k * 50) % 256);
        left.pixels[static_cast<size_t>(y0 + y) * left.width + x0 + x] = {v, 255 - v, v / 2};
        right.pixels[static_cast<size_t>(y0 + y) * right.width + x0 + x - 70] = {v, 255 - v, v / 2};
      }
  }
  const measured strays = measure(
      {dir.write("l.ppm", encode_pnm(left, '6')), dir.write("r.ppm", encode_pnm(right, '6'))});
  EXPECT_EQ(strays.offset, base.offset) << strays.line;
  const std::string turned = dir.path("turned.ppm");
  python_helper_says(TESTS_DIR "/geometry_helper.py",
                     {"warp", SAMPLE_DIR "/aloe-right.ppm", turned, "1", "1", "0", "0", "0"});
  const measured m = measure({SAMPLE_DIR "/aloe-left.ppm", turned});
  EXPECT_NEAR(m.offset, base.offset, 2) << m.line;
  EXPECT_NEAR(m.rotation, 1, 0.05) << m.line;
}

// The warning that the files may be the wrong way round comes from what the
// scene shows, its depth edges and its lower part, whatever the sign of
// its disparities: a converged rig (here the right view moved 45 columns
// on, so that the whole scene lies behind the screen) is right as it is,
// a flat scene says nothing, and each pair given the other way round warns.
TEST(wrong_way, is_said_from_the_scene_not_from_the_sign_of_the_disparities) {
  scratch_dir dir;
  const std::string left = SAMPLE_DIR "/aloe-left.ppm", right = SAMPLE_DIR "/aloe-right.ppm";
  const std::string darker = dir.write(
      "darker.ppm", encode_pnm(changed(aloe("right"), [](double v, int) { return 0.7 * v; }), '6'));
  test_image moved = aloe("right");
  const test_image original = moved;
  for (int y = 0; y < moved.height; ++y)
    for (int x = 0; x < moved.width; ++x)
      moved.pixels[static_cast<size_t>(y) * moved.width + x] =
          original.pixels[static_cast<size_t>(y) * moved.width + std::max(0, x - 45)];
  const std::string converged = dir.write("converged.ppm", encode_pnm(moved, '6'));
  test_image flat = read_with_library(SAMPLE_DIR "/left.ppm"), flat_moved = flat;
  for (int y = 0; y < flat.height; ++y)
    for (int x = 0; x < flat.width; ++x)
      flat_moved.pixels[static_cast<size_t>(y) * flat.width + x] =
          flat.pixels[static_cast<size_t>(y) * flat.width + std::max(0, x - 6)];
  const std::string flat_right = dir.write("flat-right.ppm", encode_pnm(flat_moved, '6'));
  const struct {
    const char* what;
    std::string left, right;
  } pairs[] = {
      {"aloe", left, right},
      {"aloe, right at 0.7x gain", left, darker},
      {"aloe, converged", left, converged},
      {"the rendered pair", SAMPLE_DIR "/left.ppm", SAMPLE_DIR "/right.ppm"},
  };
  const auto warns = [](const std::vector<std::string>& args) {
    process_result r = run_tool(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.err.find("may be given the wrong way round") != std::string::npos;
  };
  for (const auto& p : pairs) {
    EXPECT_FALSE(warns({"--measure", p.left, p.right})) << p.what;
    EXPECT_TRUE(warns({"--measure", p.right, p.left})) << p.what << ", swapped";
  }
  EXPECT_TRUE(warns({"--align", right, left, "-o", dir.path("swapped.ppm")}));
  EXPECT_FALSE(warns({"--measure", SAMPLE_DIR "/left.ppm", flat_right}));
}

// A picture of a few hundred columns, and a chessboard's repeating squares,
// are measured: the scene gives enough, however small.
TEST(small_pictures, are_measured_where_the_scene_gives_enough) {
  NEED(::access("/usr/bin/convert", X_OK) == 0, "ImageMagick");
  scratch_dir dir;
  const measured base = measure({SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm"});
  for (const char* size : {"213x160", "160x120"}) {
    const std::string l = dir.path(std::string("l") + size + ".ppm");
    const std::string r = dir.path(std::string("r") + size + ".ppm");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{SAMPLE_DIR "/aloe-left.ppm", l},
          {SAMPLE_DIR "/aloe-right.ppm", r}})
      ASSERT_EQ(run_process("/usr/bin/convert", {from, "-resize", std::string(size) + "!", to})
                    .exit_status,
                0);
    const measured m = measure({l, r});
    const double scale = std::atof(size) / 320;
    EXPECT_NEAR(m.offset, base.offset * scale, 1.5) << size << ": " << m.line;
    EXPECT_EQ(m.vertical, 0) << size;
  }
  // The board, held in front of the scene, is its nearest part.
  NEED_FORMAT("JPEG");
  const measured board = measure({SAMPLE_DIR "/chess-left.jpg", SAMPLE_DIR "/chess-right.jpg"});
  EXPECT_GT(board.offset, 100) << board.line;
  EXPECT_LT(board.offset, 140) << board.line;
}

}  // namespace
