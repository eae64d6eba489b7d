// The floating window on a pair made for it: a textured scene on the
// screen (the same in both tool_views at offset 0) and a textured square cut by
// one edge, in front of the screen (its left image 12 columns right of its
// right image) or behind it (12 columns left). In front, the strip of the
// left view at the left edge, or of the right view at the right edge, goes
// black, as wide as the square's parallax, and nothing else changes;
// behind, the pair is left exactly as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

constexpr int width = 480, height = 320, parallax = 12;

// Blocks of 4 x 4 pixels of a seeded noise: texture the measuring matches.
rgb_pixel noise(uint32_t seed, int x, int y) {
  uint32_t h = seed * 2654435761u ^ static_cast<uint32_t>(x / 4) * 40503u ^
               static_cast<uint32_t>(y / 4) * 2246822519u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  const uint32_t v = 40 + h % 180;
  return {v, (v * 7) % 200 + 30, 255 - v};
}

// The pair, the square at the left edge or the right, its left image
// shifted by shift columns from its right image (positive: in front).
struct pair {
  test_image left, right;
};
pair make_pair(bool at_left_edge, int shift) {
  pair p;
  for (test_image* view : {&p.left, &p.right}) {
    view->width = width;
    view->height = height;
    view->pixels.resize(static_cast<size_t>(width) * height);
  }
  const int square = 90;
  const int right_begin = at_left_edge ? -shift : width - square;  // the right image's columns
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * width + x;
      p.left.pixels[at] = p.right.pixels[at] = noise(1, x, y);
      const bool rows = y >= 60 && y < 260;
      // Square pixel u of its own texture sits at right column right_begin + u
      // and at left column right_begin + u + shift.
      const int u_right = x - right_begin, u_left = x - right_begin - shift;
      if (rows && u_right >= 0 && u_right < square) p.right.pixels[at] = noise(2, u_right + 400, y);
      if (rows && u_left >= 0 && u_left < square) p.left.pixels[at] = noise(2, u_left + 400, y);
    }
  return p;
}

tool_views written(const scratch_dir& dir, const pair& p, bool float_window) {
  const std::string l = dir.write("l.ppm", encode_pnm(p.left, '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(p.right, '6'));
  std::vector<std::string> args = {l, r, "0"};
  if (float_window) args.insert(args.begin(), "--float-window");
  return separate_views(dir, args);
}

// The columns at the start (or the end) of a view that are black in every
// row, where the view given was not.
int black_columns(const test_image& view, bool from_left) {
  for (int k = 0; k < view.width; ++k) {
    const int x = from_left ? k : view.width - 1 - k;
    for (int y = 0; y < view.height; ++y) {
      const rgb_pixel& p = view.pixels[static_cast<size_t>(y) * view.width + x];
      if (p.r != 0 || p.g != 0 || p.b != 0) return k;
    }
  }
  return view.width;
}

TEST(float_window, masks_the_edge_the_near_scene_is_cut_by_and_nothing_else) {
  for (const bool at_left : {true, false}) {
    SCOPED_TRACE(at_left ? "square at the left edge" : "square at the right edge");
    scratch_dir dir;
    const pair p = make_pair(at_left, parallax);
    const tool_views v = written(dir, p, true);
    const test_image& masked = at_left ? v.left : v.right;
    const test_image& given = at_left ? p.left : p.right;
    const int strip = black_columns(masked, at_left);
    EXPECT_GE(strip, parallax - 1);
    EXPECT_LE(strip, parallax + 2);
    // Beyond the strip, and in the other view, every pixel as given.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const size_t at = static_cast<size_t>(y) * width + x;
        const bool in_strip = at_left ? x < strip : x >= width - strip;
        if (!in_strip) {
          ASSERT_EQ(masked.pixels[at], given.pixels[at]) << x << "," << y;
        }
      }
    EXPECT_EQ((at_left ? v.right : v.left).pixels, (at_left ? p.right : p.left).pixels);
  }
}

TEST(float_window, masks_the_anaglyph_of_every_method_as_of_the_masked_pair) {
  // The anaglyph is that of the pair with the strip blackened by hand, the
  // plain grey one (made by the original composition otherwise) too.
  scratch_dir dir;
  const pair p = make_pair(true, parallax);
  const tool_views v = written(dir, p, true);
  const std::string l = dir.write("l.ppm", encode_pnm(p.left, '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(p.right, '6'));
  const std::string masked = dir.write("masked.ppm", encode_pnm(v.left, '6'));
  for (const std::vector<std::string>& method :
       std::vector<std::vector<std::string>>{{}, {"--swap"}, {"--method=dubois", "--swap"}}) {
    std::vector<std::string> windowed = method, by_hand = method;
    windowed.insert(windowed.end(), {"--float-window", l, r, "0"});
    by_hand.insert(by_hand.end(), {masked, r, "0"});
    const process_result made = run_tool(windowed), expected = run_tool(by_hand);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    EXPECT_TRUE(made.out == expected.out) << (method.empty() ? "grey" : method.back());
  }
}

TEST(float_window, leaves_a_pair_whose_edges_sit_behind_the_screen_as_it_is) {
  for (const bool at_left : {true, false}) {
    SCOPED_TRACE(at_left ? "square at the left edge" : "square at the right edge");
    scratch_dir dir;
    const pair p = make_pair(at_left, -parallax);
    const tool_views v = written(dir, p, true);
    EXPECT_EQ(v.left.pixels, p.left.pixels);
    EXPECT_EQ(v.right.pixels, p.right.pixels);
  }
  // And it says why: with --align the nearest part is on the screen.
  scratch_dir dir;
  const std::string l = dir.write("l.ppm", encode_pnm(make_pair(true, parallax).left, '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(make_pair(true, parallax).right, '6'));
  const process_result said =
      run_tool({"--align", "--float-window", l, r, "-o", dir.path("a.ppm")});
  EXPECT_EQ(said.exit_status, 0) << said.err;
  EXPECT_NE(said.err.find("(--align puts the nearest on it): --float-window leaves the pair as it "
                          "is"),
            std::string::npos)
      << said.err;
}

TEST(float_window, glides_from_frame_to_frame) {
  // The square behind the screen in the first frame, then 24 columns in
  // front: each frame's window may widen by a hundredth of the width.
  scratch_dir dir;
  std::string left_stream, right_stream;
  for (int frame = 0; frame < 6; ++frame) {
    const pair p = make_pair(true, frame == 0 ? -parallax : 2 * parallax);
    left_stream += encode_pnm(p.left, '6');
    right_stream += encode_pnm(p.right, '6');
  }
  const std::string l = dir.write("l.ppm", left_stream), r = dir.write("r.ppm", right_stream);
  const process_result run = run_tool({"--frames", "--align=center,each", "--float-window",
                                       "--output-layout=separate", l, r, "-o", dir.path("v.ppm")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // Separate tool_views of a stream: each file holds every frame.
  const std::string written = read_file(dir.path("v_L.ppm"));
  const size_t frame_bytes = written.size() / 6;
  int before = 0;
  for (int frame = 0; frame < 6; ++frame) {
    const test_image view = parse_raw_ppm(written.substr(frame * frame_bytes, frame_bytes));
    const int strip = black_columns(view, true);
    EXPECT_LE(strip - before, width / 100 + 1) << "frame " << frame;
    EXPECT_GE(strip, before) << "frame " << frame;
    if (frame == 0) {
      EXPECT_EQ(strip, 0);
    }
    before = strip;
  }
  EXPECT_GT(before, 0);
}

}  // namespace
