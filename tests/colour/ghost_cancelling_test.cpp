// Ghost cancelling against the leakage model written here from its
// definition: in linear light, the eye behind the first-named filter sees
// each of its channels plus F times the mean of the other filter's
// channels, the other eye its own plus O times the mean of the first's.
// Through that model, the anaglyph made with --crosstalk=F,O must show each
// eye the anaglyph made without it, lifted off black by that eye's leak
// (black + leak * (1 - black)), for every glasses and method; the chart
// must show each band's square as bright as the background in the patch
// numbered by the leak; --evaluate must see each eye through its own leak,
// and its map must hold the scores it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

double decode(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }

struct glasses_case {
  const char* name;
  bool first[3];  // the first-named filter's channels
};
constexpr glasses_case glasses[] = {{"red-cyan", {true, false, false}},
                                    {"green-magenta", {false, true, false}},
                                    {"amber-blue", {true, true, false}}};

// What each channel's eye sees of linear values v.
void seen(const bool first[3], double f, double o, const double v[3], double out[3]) {
  double sum_first = 0, sum_other = 0;
  int n_first = 0;
  for (int c = 0; c < 3; ++c) {
    (first[c] ? sum_first : sum_other) += v[c];
    n_first += first[c] ? 1 : 0;
  }
  const double mean_first = sum_first / n_first, mean_other = sum_other / (3 - n_first);
  for (int c = 0; c < 3; ++c) out[c] = v[c] + (first[c] ? f * mean_other : o * mean_first);
}

test_image anaglyph_of(const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", "30"});
  const process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return parse_raw_ppm(r.out);
}

TEST(crosstalk, shows_each_eye_its_picture_without_the_other_s_ghost) {
  const struct {
    double first, other;
  } leaks[] = {{0.05, 0.03}, {0.10, 0.10}, {0, 0.08}, {0.20, 0.02}};
  for (const glasses_case& g : glasses)
    for (const char* method : {"--method=gray", "--method=dubois", "--method=color"})
      for (const auto& leak : leaks) {
        const std::string given =
            std::to_string(leak.first * 100) + "," + std::to_string(leak.other * 100);
        SCOPED_TRACE(std::string(g.name) + " " + method + " --crosstalk=" + given);
        const std::string glasses_option = std::string("--glasses=") + g.name;
        const test_image meant = anaglyph_of({glasses_option, method});
        const test_image made = anaglyph_of({glasses_option, method, "--crosstalk=" + given});
        ASSERT_EQ(made.pixels.size(), meant.pixels.size());
        double worst = 0, ghost_before = 0;
        for (size_t i = 0; i < made.pixels.size(); ++i) {
          const rgb_pixel& m = made.pixels[i];
          const rgb_pixel& w = meant.pixels[i];
          const double v[3] = {decode(m.r / 255.0), decode(m.g / 255.0), decode(m.b / 255.0)};
          const double want[3] = {decode(w.r / 255.0), decode(w.g / 255.0), decode(w.b / 255.0)};
          double eye[3], plain[3];
          seen(g.first, leak.first, leak.other, v, eye);
          seen(g.first, leak.first, leak.other, want, plain);
          for (int c = 0; c < 3; ++c) {
            const double lift = g.first[c] ? leak.first : leak.other;
            const double lifted = lift + (1 - lift) * want[c];
            worst = std::max(worst, std::abs(eye[c] - lifted));
            ghost_before = std::max(ghost_before, std::abs(plain[c] - want[c]));
          }
        }
        // Within the rounding of 8-bit sRGB samples near white (a level is
        // 0.9% of linear light there).
        EXPECT_LT(worst, 0.01) << "the ghost without it: " << ghost_before;
      }
}

TEST(crosstalk, chart_square_vanishes_in_the_patch_of_the_leak) {
  const process_result r = run_tool({"--crosstalk-chart", "-o", "-"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const test_image chart = parse_raw_ppm(r.out);
  ASSERT_EQ(chart.width, 1280);
  // Band 0 is for the red-filter eye: through it, the square (cyan at
  // full) shows as the leak; the background of patch k as 2k per cent.
  for (const double leak : {0.0, 0.04, 0.12, 0.3}) {
    int best = -1;
    double best_difference = 1e9;
    for (int k = 0; k < 16; ++k) {
      const auto at = [&](int x, int y) { return chart.pixels[static_cast<size_t>(y) * 1280 + x]; };
      const rgb_pixel square = at(k * 80 + 40, 40), ground = at(k * 80 + 5, 5);
      const double v_square[3] = {decode(square.r / 255.0), decode(square.g / 255.0),
                                  decode(square.b / 255.0)};
      const double v_ground[3] = {decode(ground.r / 255.0), decode(ground.g / 255.0),
                                  decode(ground.b / 255.0)};
      double s[3], b[3];
      seen(glasses[0].first, leak, 0, v_square, s);
      seen(glasses[0].first, leak, 0, v_ground, b);
      if (std::abs(s[0] - b[0]) < best_difference) {
        best_difference = std::abs(s[0] - b[0]);
        best = k;
      }
    }
    EXPECT_EQ(2 * best, static_cast<int>(std::lround(leak * 100))) << leak;
  }
}

TEST(crosstalk, is_refused_beyond_its_range_and_with_a_pair_for_the_chart) {
  for (const char* bad :
       {"--crosstalk=60,1", "--crosstalk=5", "--crosstalk=-1,2", "--crosstalk=a,b"})
    EXPECT_NE(
        run_tool({bad, SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm"}).exit_status, 0)
        << bad;
  const process_result r =
      run_tool({"--crosstalk-chart", SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm"});
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.out.empty());
  // The chart is one picture, never a film's name.
  scratch_dir dir;
  const process_result film = run_tool({"--crosstalk-chart", "-o", dir.path("chart.mkv")});
  EXPECT_EQ(film.exit_status, 1);
  EXPECT_EQ(film.err,
            "anaglyph: --crosstalk-chart writes one picture: give -o chart.png (or .jpg, "
            ".ppm), not " +
                dir.path("chart.mkv") + "\n");
  EXPECT_EQ(names_in(dir.path("")), std::vector<std::string>{});
}

}  // namespace

namespace {

struct score {
  double first = 0, other = 0, rivalry = 0;
};

score evaluated(const std::vector<std::string>& extra, const std::string& anaglyph) {
  std::vector<std::string> args = {"--evaluate=" + anaglyph, "--method=dubois", "--swap"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", "30"});
  const process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  score s;
  EXPECT_EQ(std::sscanf(r.out.c_str(), "delta_e_first=%lf delta_e_other=%lf rivalry=%lf", &s.first,
                        &s.other, &s.rivalry),
            3)
      << r.out;
  return s;
}

TEST(evaluate, sees_each_eye_through_its_own_leak_only) {
  scratch_dir dir;
  const std::string anaglyph =
      dir.write("a.ppm", encode_pnm(anaglyph_of({"--method=dubois", "--swap"}), '6'));
  const score none = evaluated({}, anaglyph);
  const score first = evaluated({"--crosstalk=10,0"}, anaglyph);
  const score other = evaluated({"--crosstalk=0,10"}, anaglyph);
  EXPECT_DOUBLE_EQ(first.other, none.other);
  EXPECT_GT(std::abs(first.first - none.first), 0.05);
  EXPECT_DOUBLE_EQ(other.first, none.first);
  EXPECT_GT(std::abs(other.other - none.other), 0.05);
}

TEST(evaluate, map_draws_the_scores_it_prints) {
  scratch_dir dir;
  const std::string anaglyph =
      dir.write("a.ppm", encode_pnm(anaglyph_of({"--method=dubois", "--swap"}), '6'));
  const score printed = evaluated({"--evaluate-map=" + dir.path("map.ppm")}, anaglyph);
  const test_image map = parse_raw_ppm(read_file(dir.path("map.ppm")));
  ASSERT_EQ(map.width, 320);
  ASSERT_EQ(map.height, 277);
  // The 30 columns only one view reaches are black; the rest hold each
  // eye's error and the rivalry at 5 levels a unit.
  double sums[3] = {0, 0, 0};
  size_t scored = 0;
  for (int y = 0; y < map.height; ++y)
    for (int x = 0; x < map.width; ++x) {
      const rgb_pixel& p = map.pixels[static_cast<size_t>(y) * map.width + x];
      if (x < 15 || x >= map.width - 15) {
        EXPECT_EQ(p.r + p.g + p.b, 0u) << x;
        continue;
      }
      sums[0] += p.r;
      sums[1] += p.g;
      sums[2] += p.b;
      ++scored;
    }
  EXPECT_NEAR(sums[0] / scored / 5, printed.first, 0.15);
  EXPECT_NEAR(sums[1] / scored / 5, printed.other, 0.15);
  EXPECT_NEAR(sums[2] / scored / 5, printed.rivalry, 0.15);
  EXPECT_NE(
      run_tool({"--evaluate-map=m.png", SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm"})
          .exit_status,
      0);
}

}  // namespace
