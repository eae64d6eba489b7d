// Hand-held pairs through the real binary: views warped by OpenCV with a
// known rotation, scale, shift and keystone are measured and corrected, and
// the correction is judged by OpenCV's own matching (SIFT) between the left
// view and the corrected right one; the chessboard pair, a repeating
// pattern, EXIF orientations and a film measured frame by frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

const std::string helper = TESTS_DIR "/geometry_helper.py";

#define REQUIRE_OPENCV() NEED(python_imports("cv2, numpy"), "OpenCV and numpy for Python")

std::string helper_says(const std::vector<std::string>& args) {
  return python_helper_says(helper, args);
}

struct measurement {
  int offset = 0, vertical = 0, matches = 0;
  double rotation = 0, scale = 0, keystone_x = 0, keystone_y = 0, residual = 0;
};

measurement measure(const std::vector<std::string>& args) {
  process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  measurement m;
  EXPECT_EQ(std::sscanf(r.out.c_str(),
                        "offset=%d vertical=%d rotation=%lf scale=%lf keystone=%lf,%lf matches=%d "
                        "residual=%lf",
                        &m.offset, &m.vertical, &m.rotation, &m.scale, &m.keystone_x, &m.keystone_y,
                        &m.matches, &m.residual),
            8)
      << r.out;
  return m;
}

// SIFT's vertical disparities between two views: their median size, the
// 90th percentile, and the share below one row.
struct residual {
  int matches = 0;
  double median = 0, p90 = 0, within = 0;
};

residual residual_of(const std::string& left, const std::string& right) {
  residual r;
  const std::string said = helper_says({"residual", left, right});
  EXPECT_EQ(std::sscanf(said.c_str(), "matches=%d median=%lf p90=%lf within=%lf", &r.matches,
                        &r.median, &r.p90, &r.within),
            4)
      << said;
  return r;
}

// One view alone, corrected and placed at offset 0, through a matrix that
// copies it: the right view behind the first-named filter, or the left.
std::string corrected_view(const scratch_dir& dir, const std::vector<std::string>& options,
                           const std::string& left, const std::string& right, bool left_view) {
  const std::string matrix =
      dir.write("one-view.txt", left_view ? "0 0 0 1 0 0\n0 0 0 0 1 0\n0 0 0 0 0 1\n"
                                          : "1 0 0 0 0 0\n0 1 0 0 0 0\n0 0 1 0 0 0\n");
  const std::string out = dir.path(left_view ? "corrected-left.ppm" : "corrected-right.ppm");
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--matrix=" + matrix, left, right, "0", "-o", out});
  process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return out;
}

std::string corrected_right(const scratch_dir& dir, const std::vector<std::string>& options,
                            const std::string& left, const std::string& right) {
  return corrected_view(dir, options, left, right, false);
}

TEST(hand_held_pairs, are_measured_and_corrected_to_a_fraction_of_a_row) {
  REQUIRE_OPENCV();
  scratch_dir dir;
  const std::string left = dir.path("left.ppm"), base = dir.path("base.ppm");
  ASSERT_EQ(
      run_process(MAKE_STEREO_PAIR, {"--width", "1200", "--height", "800", left, base}).exit_status,
      0);
  const struct {
    double rotation, scale, shift, keystone_x, keystone_y;
  } cases[] = {{0.5, 1, 0, 0, 0},    {0.5, 1, 8, 0, 0},           {3, 1, 0, 0, 0},
               {-3, 1.03, 40, 0, 0}, {1, 0.97, -25, 0.02, -0.01}, {2, 1.01, 10, -0.03, 0.02}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.rotation) + " degrees, scale " +
                             std::to_string(c.scale) + ", " + std::to_string(c.shift) + " rows";
    const std::string right = dir.path("right.ppm");
    helper_says({"warp", base, right, std::to_string(c.rotation), std::to_string(c.scale),
                 std::to_string(c.shift), std::to_string(c.keystone_x),
                 std::to_string(c.keystone_y)});
    const measurement m = measure({"--measure", left, right});
    // The files are read by pieces and the blocks matched on the workers:
    // the same measurement on any number of threads.
    const std::string one = run_tool({"--measure", "--threads=1", left, right}).out;
    for (const char* threads : {"--threads=2", "--threads=5"})
      EXPECT_EQ(run_tool({"--measure", threads, left, right}).out, one) << what << threads;
    EXPECT_NEAR(m.rotation, c.rotation, 0.05) << what;
    EXPECT_NEAR(m.scale, c.scale, 0.002) << what;
    EXPECT_NEAR(m.vertical, c.shift, 1) << what;
    EXPECT_NEAR(m.keystone_x, c.keystone_x, 0.003) << what;
    EXPECT_NEAR(m.keystone_y, c.keystone_y, 0.003) << what;
    const residual after = residual_of(left, corrected_right(dir, {"--align"}, left, right));
    EXPECT_GT(after.matches, 200) << what;
    EXPECT_LE(after.median, 0.3) << what;
    EXPECT_GE(after.within, 0.9) << what;
  }
}

// Rigs of known geometry, the views made from the aloe pair with OpenCV:
// one camera rolled against the other, cameras that converge (each turned
// towards the other about its vertical axis), a tilted baseline (both
// turned in the picture's plane). By default the picture stays level: the
// left view is not turned (its keystone alone, for a converged rig) and
// the rows meet the target of a row at the 90th percentile, or the run
// says what is left and names --align=full. --align=full turns both views
// as the epipolar geometry asks, and the rows agree at every depth.
TEST(rigs, stay_level_by_default_and_are_rectified_whole_on_request) {
  REQUIRE_OPENCV();
  scratch_dir dir;
  const struct {
    const char* what;
    std::vector<std::string> left_warp, right_warp;
    bool level_warns;  // a level picture keeps more than a row
  } cases[] = {
      {"a rolled rig", {"0", "1", "0", "0", "0"}, {"2", "1", "4", "0", "0"}, false},
      {"converged", {"0", "1", "0", "0.06", "0"}, {"0", "1", "0", "-0.06", "0"}, false},
      // At this size a 5-degree tilt keeps the rows within a row, an
      // 8-degree one does not.
      {"a baseline tilted 5 degrees", {"5", "1", "0", "0", "0"}, {"5", "1", "0", "0", "0"}, false},
      {"a baseline tilted 8 degrees", {"8", "1", "0", "0", "0"}, {"8", "1", "0", "0", "0"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string left = dir.path("left.ppm"), right = dir.path("right.ppm");
    std::vector<std::string> warp = {"warp", SAMPLE_DIR "/aloe-left.ppm", left};
    warp.insert(warp.end(), c.left_warp.begin(), c.left_warp.end());
    helper_says(warp);
    warp = {"warp", SAMPLE_DIR "/aloe-right.ppm", right};
    warp.insert(warp.end(), c.right_warp.begin(), c.right_warp.end());
    helper_says(warp);
    const residual before = residual_of(left, right);
    EXPECT_GT(before.p90, 1.0);
    // The default: the left view's own turn kept (within 0.2 degrees).
    const std::string level = run_tool({"--measure", left, right}).out;
    double left_turn = 0;
    const size_t at = level.find(" left_rotation=");
    if (at != std::string::npos) left_turn = std::atof(level.c_str() + at + 15);
    EXPECT_LE(std::fabs(left_turn), 0.2) << level;
    const process_result aligned =
        run_tool({"--align", left, right, "-o", dir.path("anaglyph.ppm")});
    EXPECT_EQ(aligned.exit_status, 0) << aligned.err;
    const bool warned = aligned.err.find("--align=full turns both views") != std::string::npos;
    EXPECT_EQ(warned, c.level_warns) << aligned.err;
    const residual kept = residual_of(corrected_view(dir, {"--align"}, left, right, true),
                                      corrected_view(dir, {"--align"}, left, right, false));
    if (!c.level_warns) {
      EXPECT_LE(kept.p90, 1.0) << level;
    }
    // --align=full: both views rectified; a tenth of a row is what matching
    // itself leaves.
    const std::string full = run_tool({"--measure", "--align=full", left, right}).out;
    if (c.level_warns) {
      EXPECT_NE(full.find(" left_rotation="), std::string::npos) << full;
    }
    const residual after = residual_of(corrected_view(dir, {"--align=full"}, left, right, true),
                                       corrected_view(dir, {"--align=full"}, left, right, false));
    EXPECT_LE(after.median, 0.12) << full;
    EXPECT_LE(after.p90, 0.45) << full;
    EXPECT_GT(after.matches, 150);
  }
}

TEST(hand_held_pairs, given_by_hand_are_corrected_as_measured_ones) {
  REQUIRE_OPENCV();
  scratch_dir dir;
  const std::string left = SAMPLE_DIR "/aloe-left.ppm", right = dir.path("right.ppm");
  helper_says({"warp", SAMPLE_DIR "/aloe-right.ppm", right, "1.5", "1.02", "-6", "0", "0"});
  const residual before = residual_of(left, right);
  const residual after = residual_of(
      left, corrected_right(dir, {"--rotate=1.5", "--scale=1.02", "--vertical=-6"}, left, right));
  EXPECT_GT(before.median, 1.0);
  EXPECT_LE(after.median, 0.3);
  EXPECT_GE(after.within, 0.9);
}

// The chessboard's lenses bend, and its cameras are turned against each
// other: the bend measured with both views free brings the board's corners
// within a row of each other, rectified (--align=full) or level.
TEST(hand_held_pairs, of_the_chessboard_line_up_lenses_and_all) {
  REQUIRE_OPENCV();
  NEED_FORMAT("JPEG");
  scratch_dir dir;
  const std::string left = SAMPLE_DIR "/chess-left.jpg", right = SAMPLE_DIR "/chess-right.jpg";
  const std::string before = helper_says({"chess", left, right});
  double median = 0, largest = 0;
  ASSERT_EQ(std::sscanf(before.c_str(), "median=%lf largest=%lf", &median, &largest), 2) << before;
  EXPECT_GT(median, 10);  // the right view's board sits 6 to 16 rows lower
  const process_result measured = run_tool({"--measure", left, right});
  double vertical = 0;
  ASSERT_EQ(std::sscanf(measured.out.c_str(), "offset=%*d vertical=%lf", &vertical), 1)
      << measured.out;
  EXPECT_NEAR(vertical, 12.5, 1.5);
  const struct {
    const char* align;
    double median, largest;
  } cases[] = {{"--align=full", 0.3, 1.0}, {"--align", 0.45, 1.5}};
  for (const auto& c : cases) {
    const std::string after =
        helper_says({"chess", corrected_view(dir, {c.align}, left, right, true),
                     corrected_right(dir, {c.align}, left, right)});
    ASSERT_EQ(std::sscanf(after.c_str(), "median=%lf largest=%lf", &median, &largest), 2)
        << after;
    EXPECT_LT(median, c.median) << c.align;
    EXPECT_LT(largest, c.largest) << c.align;
  }
}

// Both views as lenses that bend would take them (barrel, as a wide lens
// bends): the bend is measured, both views are straightened by it, the
// left one not turned, and their rows agree as the straight pair's do.
TEST(bent_lenses, are_measured_and_both_views_straightened) {
  REQUIRE_OPENCV();
  scratch_dir dir;
  const std::string left = dir.path("bent-left.ppm"), right = dir.path("bent-right.ppm");
  helper_says({"bend", SAMPLE_DIR "/aloe-left.ppm", left, "-0.06"});
  helper_says({"bend", SAMPLE_DIR "/aloe-right.ppm", right, "-0.06"});
  const process_result r = run_tool({"--measure", left, right});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  double bend = 0, second = 0;
  const size_t at = r.out.find(" radial=");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, " radial=%lf,%lf", &bend, &second), 2);
  EXPECT_NEAR(bend, -0.06, 0.006) << r.out;
  EXPECT_NEAR(second, 0, 0.003) << r.out;
  EXPECT_EQ(r.out.find("left_rotation=0.000 "), r.out.find("left_rotation=")) << r.out;
  const residual before = residual_of(left, right);
  const residual after = residual_of(corrected_view(dir, {"--align"}, left, right, true),
                                     corrected_right(dir, {"--align"}, left, right));
  EXPECT_GT(before.p90, 0.6);
  EXPECT_LT(after.p90, 0.5 * before.p90);
  EXPECT_LE(after.median, 0.1);
  // Given by hand, the bend alone straightens them as well.
  const residual by_hand = residual_of(corrected_view(dir, {"--radial=-0.06,0"}, left, right, true),
                                       corrected_right(dir, {"--radial=-0.06,0"}, left, right));
  EXPECT_LT(by_hand.p90, 0.5 * before.p90);
  expect_refused({"--radial=0.5,0", left, right},
                 "bad --radial value '0.5' (allowed: two numbers from -0.3 to 0.3, as --measure "
                 "prints radial: K1,K2)");
}

TEST(measure, of_a_repeating_pattern_is_the_true_disparity_not_its_alias) {
  REQUIRE_OPENCV();
  scratch_dir dir;
  const std::string pair = dir.path("repeating.pgm");
  helper_says({"repeating", pair});
  process_result r = run_tool({"--measure", "--layout=sbs", pair});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("offset=-20 vertical=0 ", 0), 0u) << r.out;
}

TEST(exif_orientation, gives_the_anaglyph_of_the_picture_as_shown) {
  REQUIRE_OPENCV();
  NEED_FORMAT("JPEG");
  scratch_dir dir;
  for (const char* orientation : {"1", "3", "6", "8"}) {
    std::string stored[2], shown[2];
    const char* sources[2] = {SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm"};
    for (int v = 0; v < 2; ++v) {
      stored[v] = dir.path(std::string(v == 0 ? "l" : "r") + orientation + ".jpg");
      shown[v] = dir.path(std::string(v == 0 ? "l" : "r") + orientation + ".ppm");
      helper_says({"oriented", sources[v], stored[v], orientation, shown[v]});
    }
    const process_result ours = run_tool({"--method=dubois", stored[0], stored[1], "4"});
    EXPECT_EQ(ours.exit_status, 0) << ours.err;
    EXPECT_TRUE(ours.out == run_tool({"--method=dubois", shown[0], shown[1], "4"}).out)
        << orientation;
    // --no-orientation keeps the stored order: a quarter turn swaps the size.
    const process_result stored_order = run_tool({"--no-orientation", stored[0], stored[1], "0"});
    EXPECT_EQ(stored_order.exit_status, 0) << stored_order.err;
    const bool quarter = orientation[0] == '6' || orientation[0] == '8';
    EXPECT_EQ(stored_order.out.rfind(quarter ? "P6\n277 320\n" : "P6\n320 277\n", 0), 0u)
        << orientation;
  }
}

TEST(align_each, measures_every_frame_of_a_film_whose_camera_turns) {
  REQUIRE_OPENCV();
  scratch_dir dir;
  const std::string left = SAMPLE_DIR "/aloe-left.ppm";
  std::string left_film, right_film;
  for (const char* turn : {"0", "2", "2", "-1.5"}) {
    const std::string right = dir.path("right.ppm");
    helper_says({"warp", SAMPLE_DIR "/aloe-right.ppm", right, turn, "1", "0", "0", "0"});
    left_film += read_file(left);
    right_film += read_file(right);
  }
  const std::string l = dir.write("left-film.ppm", left_film);
  const std::string r = dir.write("right-film.ppm", right_film);
  const std::string matrix =
      dir.write("right-alone.txt", "1 0 0 0 0 0\n0 1 0 0 0 0\n0 0 1 0 0 0\n");
  process_result each = run_tool({"--frames", "--align=each", "--matrix=" + matrix, l, r, "0"});
  ASSERT_EQ(each.exit_status, 0) << each.err;
  const size_t frame_bytes = std::string("P6\n320 277\n255\n").size() + 320 * 277 * 3;
  ASSERT_EQ(each.out.size(), 4 * frame_bytes);
  for (int f = 0; f < 4; ++f) {
    const std::string frame = dir.write("frame.ppm", each.out.substr(f * frame_bytes, frame_bytes));
    EXPECT_LE(residual_of(left, frame).median, 0.3) << "frame " << f + 1;
  }
}

// A corrected pair is made in batches of rows on the workers, 8-bit rows
// packed from the file to the output and the next batch read while one is
// made: the same bytes, and the same report of a file cut short, for any
// number of threads, at either depth, from two files or side by side.
TEST(corrected_views, are_the_same_for_any_number_of_threads) {
  scratch_dir dir;
  const int width = 90, height = 150;  // several batches, and a band deeper than one
  for (const unsigned maxval : {255u, 65535u}) {
    test_image left = sample_picture(width, height, maxval, false);
    test_image right = sample_picture(width, height, maxval, false);
    std::reverse(right.pixels.begin(), right.pixels.end());
    const std::string l = dir.write("l.ppm", encode_pnm(left, '6'));
    const std::string whole = encode_pnm(right, '6');
    const std::string r = dir.write("r.ppm", whole);
    test_image both{2 * width, height, maxval, std::vector<rgb_pixel>(2 * width * height)};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        both.pixels[y * 2 * width + x] = left.pixels[y * width + x];
        both.pixels[y * 2 * width + width + x] = right.pixels[y * width + x];
      }
    const std::string sbs = dir.write("sbs.ppm", encode_pnm(both, '6'));
    const std::string cut = dir.write("cut.ppm", whole.substr(0, whole.size() * 2 / 3));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--rotate=2", "--scale=1.03", "--vertical=-7"},
          {"--rotate=-3", "--keystone=0.02,0", "--crop", "--method=dubois"},
          {"--rotate=1", "--method=dubois-linear", "--swap"}}) {
      const std::string what =
          "maxval " + std::to_string(maxval) + " " + options[0] + " " + options[1];
      const auto run = [&](const char* threads, const std::vector<std::string>& inputs) {
        std::vector<std::string> args = options;
        args.push_back(threads);
        args.insert(args.end(), inputs.begin(), inputs.end());
        return run_tool(args);
      };
      const process_result one = run("--threads=1", {l, r, "4"});
      ASSERT_EQ(one.exit_status, 0) << what << ": " << one.err;
      const process_result cut_one = run("--threads=1", {l, cut, "4"});
      EXPECT_EQ(cut_one.exit_status, 1) << what;
      for (const char* threads : {"--threads=2", "--threads=7"}) {
        EXPECT_TRUE(run(threads, {l, r, "4"}).out == one.out) << what << threads;
        EXPECT_TRUE(run(threads, {"--layout=sbs", sbs, "4"}).out == one.out) << what << threads;
        const process_result cut_many = run(threads, {l, cut, "4"});
        EXPECT_EQ(cut_many.err, cut_one.err) << what << threads;
        ASSERT_LE(cut_many.out.size(), cut_one.out.size()) << what << threads;
        EXPECT_EQ(cut_one.out.compare(0, cut_many.out.size(), cut_many.out), 0) << what << threads;
      }
    }
  }
}

TEST(corrected_views, keep_memory_flat_in_the_picture_s_height) {
#ifdef ANAGLYPH_SANITIZED
  GTEST_SKIP() << "an address-space limit does not hold under the sanitizers";
#endif
  // 1000 x 30000 turned by a degree: the band is some twenty rows; the
  // picture, held, would be 90 MB a view.
  scratch_dir dir;
  const std::string left = dir.path("l.ppm"), right = dir.path("r.ppm");
  ASSERT_EQ(run_process(MAKE_STEREO_PAIR, {"--width", "1000", "--height", "30000", left, right})
                .exit_status,
            0);
  process_options limited;
  limited.memory_limit_mb = 100;
  limited.stdout_path = "/dev/null";
  process_result r = run_tool({"--rotate=1", "--method=dubois", left, right, "0"}, limited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
