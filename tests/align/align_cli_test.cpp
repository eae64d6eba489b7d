// Alignment through the real binary: what --measure finds on rendered pairs
// whose geometry is known, the refusals, and the compositions it relies on:
// negative offsets, vertical shifts and the crop, against the definition.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <regex>
#include <tuple>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

// Each test runs the built tool as a child process on picture files in its own scratch directory
// and checks exit status, standard output and standard error. The answer comes from outside the
// tool: the geometry printed by the renderer, a picture computed in memory by the fixture, or a
// second run with the values given by hand. Rendering therefore comes first, then the measuring
// run, whose one line is parsed into numbers, and then the runs that are compared with it. Tests
// share no state, but within a test the same file names are often written again from one round to
// the next.
struct truth {
  double nearest = 0, background = 0, median = 0;
  int vertical = 0;
};

// Renders a pair and reads the geometry make_stereo_pair prints.
truth render(const std::vector<std::string>& options, const std::string& left,
             const std::string& right) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {left, right});
  process_result r = run_process(MAKE_STEREO_PAIR, args);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
  // function that returns one. After a failure here the caller goes on with zeros.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  truth t;
  // sscanf returns the number of fields it converted, so 4 means that the names and their order
  // matched as far as the last number.
  EXPECT_EQ(std::sscanf(r.out.c_str(), "nearest=%lf background=%lf median=%lf vertical=%d",
                        &t.nearest, &t.background, &t.median, &t.vertical),
            4)
      << r.out;
  return t;
}

// The --measure line: offset and vertical first, as they always were.
struct measured {
  // Offset and vertical are whole columns and rows; nearest and farthest are per cent of the
  // width, as the signs in the format below show. The two keystone numbers are the pair that
  // --keystone takes.
  int offset = 0, vertical = 0;
  double rotation = 0, scale = 0, keystone_x = 0, keystone_y = 0;
  int matches = 0;
  double residual = 0, nearest = 0, farthest = 0;
};

measured parse_measurement(const std::string& line) {
  measured m;
  // Ten conversions mean that every field was there in this order. The count says nothing of text
  // after the last number, so the line's end is checked on its own below.
  EXPECT_EQ(std::sscanf(line.c_str(),
                        "offset=%d vertical=%d rotation=%lf scale=%lf keystone=%lf,%lf matches=%d "
                        "residual=%lf nearest=%lf%% farthest=%lf%%\n",
                        &m.offset, &m.vertical, &m.rotation, &m.scale, &m.keystone_x, &m.keystone_y,
                        &m.matches, &m.residual, &m.nearest, &m.farthest),
            10)
      << line;
  // rfind with position 0 asks whether the line starts with this text. Rebuilding the start from
  // the parsed numbers catches spellings that %d accepts but a strict reader would not, such as
  // "offset= 5" or "offset=+5".
  EXPECT_EQ(line.rfind("offset=" + std::to_string(m.offset) +
                           " vertical=" + std::to_string(m.vertical) + " rotation=",
                       0),
            0u)
      << line;
  // The first newline must also be the last character: the tool prints one line and nothing after
  // it.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  return m;
}

// The caller passes --measure itself, so that other options can stand beside it. A failed run is
// reported here and again by the parser, which then finds no fields.
measured measure(const std::vector<std::string>& args) {
  process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return parse_measurement(r.out);
}

TEST(measure, finds_the_nearest_disparity_and_the_vertical_shift_of_rendered_pairs) {
  // Sizes, disparity scales and shifts of both signs are mixed, and values are given both as
  // "--name value" and as "--name=value". The first and last pairs ask for no vertical shift.
  const std::vector<std::vector<std::string>> pairs = {
      {"--width", "320", "--height", "240"},
      {"--width", "640", "--height", "480", "--vertical-shift", "4"},
      {"--width", "900", "--height", "600", "--disparity-scale", "0.6", "--vertical-shift", "-6"},
      {"--width", "1600", "--height", "900", "--disparity-scale=1.2", "--vertical-shift=9"},
      {"--width", "500", "--height", "500", "--depth", "16", "--vertical-shift", "-2"},
      {"--width", "700", "--height", "400", "--format", "pgm", "--disparity-scale", "1.5"},
  };
  scratch_dir dir;
  const std::string left = dir.path("left"), right = dir.path("right");
  for (const auto& options : pairs) {
    std::string what;
    for (const std::string& o : options) what += o + " ";
    const truth t = render(options, left, right);
    const measured near = measure({"--measure", left, right});
    // The rendered disparity is a fraction and the measured offset a whole number, so up to half a
    // column of this tolerance goes to rounding alone. The vertical shift is whole on both sides
    // and must match exactly.
    EXPECT_LE(std::fabs(near.offset - t.nearest), 1.0) << what << "nearest " << t.nearest;
    EXPECT_EQ(near.vertical, t.vertical) << what;
    const measured center = measure({"--measure", "--align=center", left, right});
    // With --align=center the offset is held to the median disparity instead of the nearest, and
    // with twice the tolerance.
    EXPECT_LE(std::fabs(center.offset - t.median), 2.0) << what << "median " << t.median;
    EXPECT_EQ(center.vertical, t.vertical) << what;
  }
}

TEST(align, applies_what_measure_finds_and_an_offset_given_wins) {
  scratch_dir dir;
  const std::string left = dir.path("left"), right = dir.path("right");
  render({"--width", "400", "--height", "300", "--vertical-shift", "3"}, left, right);
  const measured m = measure({"--measure", left, right});
  const std::string by_hand = std::to_string(m.offset);
  const std::string vertical = "--vertical=" + std::to_string(m.vertical);
  // The empty list runs the default method, the other one dubois, so the shift and offset are
  // compared through two ways of mixing.
  for (const std::vector<std::string>& method : {std::vector<std::string>{}, {"--method=dubois"}}) {
    std::vector<std::string> aligned = method, manual = method;
    aligned.insert(aligned.end(), {"--align", left, right});
    // The hand-made run has no --align: the measured numbers go in as --vertical and as the last
    // argument, and must give the same bytes as the aligned run.
    manual.insert(manual.end(), {vertical, left, right, by_hand});
    process_result a = run_tool(aligned);
    ASSERT_EQ(a.exit_status, 0) << a.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary pictures, as
    // EXPECT_EQ would.
    EXPECT_TRUE(a.out == run_tool(manual).out);
  }
  // An offset on the command line wins over the measured one; the measured
  // vertical shift stays.
  process_result given = run_tool({"--align", left, right, "7"});
  EXPECT_TRUE(given.out == run_tool({vertical, left, right, "7"}).out);
  // Standard input is copied aside and measured like a file.
  process_options from_stdin;
  from_stdin.stdin_path = right;
  process_result piped = run_tool({"--align", left, "-"}, from_stdin);
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_TRUE(piped.out == run_tool({"--align", left, right}).out);
}

// With no vertical shift, the grey --align picture is the original
// composition at the measured offset, on one thread or mixed on several.
TEST(align, of_a_level_pair_is_the_original_composition_at_the_measured_offset) {
  scratch_dir dir;
  const std::string left = dir.path("left"), right = dir.path("right");
  render({"--width", "400", "--height", "300"}, left, right);
  const measured m = measure({"--measure", left, right});
  // The reference run below gets no --vertical, so the comparison only holds if the measured shift
  // is zero. ASSERT ends the test here, before a difference could be blamed on the composition.
  ASSERT_EQ(m.vertical, 0);
  ASSERT_GT(m.offset, 0);
  const std::string original = run_tool({left, right, std::to_string(m.offset)}).out;
  // The reference leaves the thread count to the tool; 1, 2 and 7 threads must each give its bytes
  // exactly.
  for (const char* threads : {"--threads=1", "--threads=2", "--threads=7"}) {
    process_result a = run_tool({"--align", threads, left, right});
    ASSERT_EQ(a.exit_status, 0) << a.err;
    EXPECT_TRUE(a.out == original) << threads;
  }
}

TEST(align, refuses_pairs_that_give_too_little_to_match) {
  scratch_dir dir;
  test_image flat{200, 150, 255, std::vector<rgb_pixel>(200 * 150, rgb_pixel{128, 128, 128})};
  // The standard fixes the sequence of mt19937 for a given seed, so the noise, and with it the
  // number of chance matches, is the same on every platform.
  std::mt19937 random(5);
  auto byte = [&random] { return static_cast<uint32_t>(random() % 256u); };
  test_image noise_a = flat, noise_b = flat;
  // One generator fills both pictures in turn, so the second continues the sequence and has
  // nothing in common with the first. The braces fix the order of the three calls as red, green,
  // blue.
  for (test_image* n : {&noise_a, &noise_b})
    for (rgb_pixel& p : n->pixels) p = {byte(), byte(), byte()};
  const std::string flat_file = dir.write("flat", encode_pnm(flat, '6'));
  const std::string a = dir.write("a", encode_pnm(noise_a, '6'));
  const std::string b = dir.write("b", encode_pnm(noise_b, '6'));
  // The refusal says how many consistent matches there were: none on a
  // flat picture, at most a few by chance on noise.
  const std::regex refusal(
      "anaglyph: cannot align the views: they give too little to match \\(([0-9]+) consistent "
      "match(es)?; a flat picture, noise, or two different scenes\\); give the offset and "
      "--vertical by hand\n");
  // The third value is the highest number of matches the refusal may report: 0 for the flat
  // picture against itself, 11 for the two noise pictures.
  for (const auto& [left, right, most] :
       {std::tuple{flat_file, flat_file, 0}, std::tuple{a, b, 11}}) {
    for (const char* option : {"--align", "--measure"}) {
      process_result r = run_tool({option, left, right});
      EXPECT_EQ(r.exit_status, 1) << option << " " << left;
      EXPECT_EQ(r.out, "");
      std::smatch said;
      // regex_match needs the whole of standard error to fit, so a warning beside the refusal
      // would fail too. The match refers into r.err, which must stay alive and unchanged until the
      // count is read.
      ASSERT_TRUE(std::regex_match(r.err, said, refusal)) << r.err;
      EXPECT_LE(std::stoi(said[1]), most) << r.err;
    }
  }
}

// Offset counts columns and vertical counts rows. The table below goes as far as the full width
// and height, where the views no longer overlap; the end of the test shows that -width - 1 and
// height + 1 are refused.
struct shift_case {
  int offset, vertical;
  bool crop;
};

TEST(shifts, negative_offsets_vertical_shifts_and_the_crop_follow_the_definition) {
  scratch_dir dir;
  // 75 rows make several batches for the worker threads, and shifts of more
  // than a batch.
  const int width = 23, height = 75;
  // Three encodings: colour with one byte a sample, colour with two (a raw file needs them once
  // maxval exceeds 255), and grey with one.
  for (const auto& [magic, maxval] :
       {std::pair{'6', 255u}, std::pair{'6', 65535u}, std::pair{'5', 255u}}) {
    test_image left = sample_picture(width, height, maxval, magic == '5');
    test_image right = sample_picture(width, height, maxval, magic == '5');
    // Reversing the pixel order turns the picture by half a turn: with 23 x 75 pixels, (0, 0) goes
    // to (22, 74). The views then differ, so a swapped view or a shift in the wrong direction
    // shows in the result.
    std::reverse(right.pixels.begin(), right.pixels.end());
    const std::string l = dir.write("l", encode_pnm(left, magic));
    const std::string r = dir.write("r", encode_pnm(right, magic));
    for (const shift_case& c :
         {shift_case{-7, 0, false}, shift_case{-8, 2, true}, shift_case{-width, 0, false},
          shift_case{5, -3, false}, shift_case{5, -3, true}, shift_case{0, 4, true},
          shift_case{width, 0, true}, shift_case{12, height, false}, shift_case{-1, -1, true},
          shift_case{3, 40, false}, shift_case{-2, -45, true}, shift_case{0, height - 1, true}}) {
      for (const char* method : {"gray", "dubois"}) {
        // The thread count follows from the shift, which spreads 1, 3 and 40 threads over the
        // cases. In C++ a remainder takes the sign of the dividend, so -1 % 3 is -1 and needs its
        // own test: 4 and -1 give 3 threads, -45 gives 1, and 2 gives 40, which is fewer than two
        // rows a thread.
        const char* threads = c.vertical % 3 == 0                           ? "--threads=1"
                              : c.vertical % 3 == 1 || c.vertical % 3 == -1 ? "--threads=3"
                                                                            : "--threads=40";
        const std::string what = std::string(method) + " offset " + std::to_string(c.offset) +
                                 " vertical " + std::to_string(c.vertical) +
                                 (c.crop ? " cropped " : " ") + threads;
        std::vector<std::string> args = {std::string("--method=") + method, threads,
                                         "--vertical=" + std::to_string(c.vertical)};
        if (c.crop) args.push_back("--crop");
        // The "--" ends the options, so that an offset such as -7 is read as a number and not as
        // an option. Every option has to be added before it.
        args.insert(args.end(), {"--", l, r, std::to_string(c.offset)});
        process_result out = run_tool(args);
        ASSERT_EQ(out.exit_status, 0) << what << ": " << out.err;
        // The braces clear the structure first; the gray branch sets three of the eighteen
        // coefficients and relies on the others being zero.
        mix_definition mix{};
        if (std::string(method) == "dubois") {
          // One row for each output channel; the first three columns weigh the first view's red,
          // green and blue, the last three the other view's. Weights are in 65536ths: 29884 stands
          // for about 0.456.
          const long long dubois[3][6] = {{29884, 32768, 11534, -2818, -5767, -131},
                                          {-2621, -2490, -1049, 24773, 48103, -1180},
                                          {-983, -1376, -328, -4719, -7406, 80347}};
          std::copy(&dubois[0][0], &dubois[0][0] + 18, &mix.coefficients[0][0]);
        } else {
          // 65536 is a weight of one: red comes wholly from the first view, green and blue wholly
          // from the other, with both views marked as grey.
          mix.coefficients[0][0] = mix.coefficients[1][4] = mix.coefficients[2][5] = 65536;
          mix.grey_first = mix.grey_other = true;
        }
        mix.vertical = c.vertical;
        mix.crop = c.crop;
        // The expected picture is computed from the pixels in memory, not from the files, so it
        // also covers the tool's reading of each encoding.
        const test_image want = expected_mixed_anaglyph(left, right, c.offset, mix);
        const test_image got = parse_raw_ppm(out.out);
        // The sizes must agree before the loop below, which indexes the tool's picture by the
        // expected one's length and would read past the end of a smaller one.
        ASSERT_EQ(got.width, want.width) << what;
        ASSERT_EQ(got.height, want.height) << what;
        for (size_t i = 0; i < want.pixels.size(); ++i)
          ASSERT_TRUE(got.pixels[i] == want.pixels[i]) << what << ": pixel " << i;
      }
    }
    // Beyond the picture is refused before any output.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--", l, r, std::to_string(-width - 1)},
             {"--vertical=" + std::to_string(height + 1), l, r, "0"}}) {
      // For this picture these are offset -24 and vertical shift 76, each one past the last
      // accepted value.
      process_result bad = run_tool(args);
      EXPECT_EQ(bad.exit_status, 1) << args[0];
      EXPECT_EQ(bad.out, "");
    }
  }
}

// Inputs that are pipes (process substitution, standard input) are measured
// and then read from the start again, for one picture and for a film whose
// first frame is measured.
TEST(align, of_pipes_reads_them_again_from_their_start) {
  scratch_dir dir;
  const std::string left = dir.path("left"), right = dir.path("right");
  render({"--width", "300", "--height", "200", "--vertical-shift", "2"}, left, right);
  const std::string one_left = read_file(left), one_right = read_file(right);
  // Three frames each; only the first is measured.
  const std::string film_left = dir.write("film-left", one_left + one_right + one_left);
  // The right film holds the same frames with the views exchanged, so the second frame is a
  // swapped pair. An offset measured there instead of on the first would change the output.
  const std::string film_right = dir.write("film-right", one_right + one_left + one_right);
  for (bool film : {false, true}) {
    const std::string l = film ? film_left : left, r = film ? film_right : right;
    std::vector<std::string> options = {"--align"};
    if (film) options.push_back("--frames");
    std::vector<std::string> from_files = options;
    from_files.insert(from_files.end(), {l, r});
    const process_result expected = run_tool(from_files);
    ASSERT_EQ(expected.exit_status, 0) << expected.err;
    // Both through named pipes.
    {
      // A pipe cannot be rewound, so the tool has to keep what it consumed while measuring. The
      // block ends both feeds before the next run starts.
      fifo_feed a(dir.path("a"), read_file(l)), b(dir.path("b"), read_file(r));
      std::vector<std::string> args = options;
      args.insert(args.end(), {a.path(), b.path()});
      const process_result got = run_tool(args);
      EXPECT_EQ(got.exit_status, 0) << film << ": " << got.err;
      EXPECT_TRUE(got.out == expected.out) << film;
    }
    // The right one on standard input, through a pipe.
    process_options piped;
    // The data is held in memory and handed to each run anew, so these options serve both the
    // --align run and the --measure run below.
    piped.stdin_through_pipe = true;
    piped.stdin_data = read_file(r);
    std::vector<std::string> args = options;
    args.insert(args.end(), {l, "-"});
    const process_result got = run_tool(args, piped);
    EXPECT_EQ(got.exit_status, 0) << film << ": " << got.err;
    EXPECT_TRUE(got.out == expected.out) << film;
    // --measure too.
    std::vector<std::string> measuring = {"--measure"};
    measuring.insert(measuring.end(), {l, "-"});
    EXPECT_EQ(run_tool(measuring, piped).out, run_tool({"--measure", l, r}).out);
  }
  // A spooled standard input is named as such in reports.
  process_options cut;
  cut.stdin_through_pipe = true;
  // A row of 300 columns takes at least 300 bytes, so dropping ten leaves rows 1 to 199 whole and
  // cuts only the last, which is the row the message names.
  cut.stdin_data = one_right.substr(0, one_right.size() - 10);
  const process_result r = run_tool({"--align", left, "-"}, cut);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err.rfind("anaglyph: standard input: file ends in row 200 of 200", 0), 0u) << r.err;
}

// The depth warning against its budget: the span is what --measure prints
// as nearest less farthest; --quiet keeps every warning back but not a
// failure.
TEST(align, warns_of_a_depth_over_its_budget_unless_quiet) {
  scratch_dir dir;
  const std::string left = SAMPLE_DIR "/aloe-left.ppm", right = SAMPLE_DIR "/aloe-right.ppm";
  const std::string line = run_tool({"--measure", left, right}).out;
  double nearest = 0, farthest = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find("nearest="), "nearest=%lf%% farthest=%lf%%",
                        &nearest, &farthest),
            2)
      << line;
  const double span = nearest - farthest;
  const std::string out = dir.path("out.ppm");
  for (const double budget : {span - 0.3, span + 0.3}) {
    char option[64];
    std::snprintf(option, sizeof option, "--depth-budget=%.2f", budget);
    process_result r = run_tool({"--align", option, left, right, "-o", out});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    if (budget > span) {
      EXPECT_EQ(r.err, "") << option;
    } else {
      // The numbers to a tenth, as the line printed them to a hundredth.
      const std::string head = "anaglyph: warning: " + left + " and " + right + ": ";
      ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
      double said_span = 0, said_nearest = 0, said_farthest = 0, said_budget = 0;
      ASSERT_EQ(std::sscanf(r.err.c_str() + head.size(),
                            "the scene's depth spans %lf%% of the width (nearest %lf%%, farthest "
                            "%lf%%), more than the budget of %lf%%",
                            &said_span, &said_nearest, &said_farthest, &said_budget),
                4)
          << r.err;
      EXPECT_NEAR(said_span, span, 0.06);
      EXPECT_NEAR(said_nearest, nearest, 0.06);
      EXPECT_NEAR(said_farthest, farthest, 0.06);
      EXPECT_NEAR(said_budget, budget, 0.06);
      // The factor that brings the depth within the budget, in hundredths.
      char remedy[512];
      std::snprintf(remedy, sizeof remedy,
                    "that is comfortable to view: frame closer objects out, view it smaller, set "
                    "--depth-budget, or --depth-scale=%.2f to make it shallower\n",
                    std::floor(100 * budget / span) / 100);
      EXPECT_NE(r.err.find(remedy), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    r = run_tool({"--align", "--quiet", option, left, right, "-o", out});
    EXPECT_EQ(r.err, "") << option;
  }
  process_result r = run_tool({"--quiet", left, dir.path("missing.ppm"), "-o", out});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err, "");
  r = run_tool({"--depth-budget=0.1", left, right});
  EXPECT_EQ(r.err,
            "anaglyph: bad --depth-budget value '0.1' (allowed: a share of the width in per cent, "
            "from 0.5 to 50)\n");
}

// --measure=FILE draws the matches on the left view, each coloured by the
// rows it still lies off (green on its row, red a row or more off), and the
// disparities' histogram with the farthest (blue) and nearest (red) marked.
// Read back by Pillow. The aloe pair lines up to a twentieth of a row; the
// chessboard's lenses bend its rows, so more of its matches are off.
TEST(measure, draws_its_matches_and_the_depth_in_a_picture) {
  NEED(python_imports("PIL"), "Pillow");
  NEED_FORMAT("PNG");
  scratch_dir dir;
  const struct {
    std::string left, right;
    // A bound of 0.0 holds for any share, so the chessboard is really tested by the comparison
    // with the aloe pair after the loop.
    double on_row_share;  // at least, of the squares
  } pairs[] = {{SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", 0.8},
               {SAMPLE_DIR "/chess-left.jpg", SAMPLE_DIR "/chess-right.jpg", 0.0}};
  double shares[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const auto& p = pairs[k];
    const std::string picture = dir.path("m.png"), dumped = dir.path("m.ppm");
    process_result r = run_tool({"--measure=" + picture, p.left, p.right});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Drawing the picture must not change the printed line.
    EXPECT_EQ(r.out, run_tool({"--measure", p.left, p.right}).out);
    python_helper_says(TESTS_DIR "/pillow_helper.py", {"dump", picture, dumped});
    const test_image m = parse_raw_ppm(read_file(dumped));
    const test_image left = read_with_library(p.left);
    // Views of at most 1000 columns are drawn at their size, the histogram's
    // strip and a band beneath.
    ASSERT_EQ(m.width, left.width);
    // The 124 rows under the view do not depend on its size. The strip's top row is looked for
    // four rows below the view, further down.
    ASSERT_EQ(m.height, left.height + 124);
    size_t on_row = 0, off = 0;
    for (int y = 0; y < left.height; ++y)
      for (int x = 0; x < m.width; ++x) {
        const rgb_pixel c = m.pixels[static_cast<size_t>(y) * m.width + x];
        // Pixels are counted, not squares, and only within the view. The colours between the two
        // ranges count as neither: (128, 200, 0) is on its row, (255, 100, 0) is off it, and (200,
        // 200, 0) is left out. PNG is lossless, so exact values can be asked for.
        if (c.g == 200 && c.b == 0 && c.r <= 128) ++on_row;
        if (c.r == 255 && c.b == 0 && c.g <= 100) ++off;
      }
    // Requiring more than 200 coloured pixels makes the share meaningful and keeps the division
    // below from having a zero divisor.
    ASSERT_GT(on_row + off, 200u) << p.left;
    shares[k] = static_cast<double>(on_row) / static_cast<double>(on_row + off);
    EXPECT_GE(shares[k], p.on_row_share) << p.left;
    // In the strip's top row: zero (dotted white), farthest, nearest, from
    // left to right for a scene wholly in front of zero.
    const auto column_of = [&](rgb_pixel colour) {
      // Gives the leftmost column with exactly this colour, or -1 if the row has none. Once zero
      // is found at 0 or more, the two comparisons in order also prove that the other marks were
      // found.
      const size_t row = static_cast<size_t>(left.height + 4) * m.width;
      for (int x = 0; x < m.width; ++x)
        if (m.pixels[row + x] == colour) return x;
      return -1;
    };
    const int zero = column_of({255, 255, 255}), farthest = column_of({40, 140, 255});
    const int nearest = column_of({255, 40, 40});
    EXPECT_GE(zero, 0);
    EXPECT_LT(zero, farthest) << p.left;
    EXPECT_LT(farthest, nearest) << p.left;
  }
  EXPECT_GT(shares[0], shares[1] + 0.2);
  process_result r = run_tool({"--measure=m.gif", pairs[0].left, pairs[0].right});
  EXPECT_EQ(r.exit_status, 1);
  // Standard output stays empty, so the file name is refused before the measurement is printed.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "anaglyph: cannot write m.gif: unknown extension (allowed: a file name ending in .jpg, "
            ".jpeg, .png, .ppm or .pnm)\n");
}

// Each view's turn drawn through the picture's middle: the left view's
// level line (white) and the right view's as shot (cyan), at the rotation
// --measure prints, for a right view turned by ImageMagick.
TEST(measure, draws_each_views_turn) {
  NEED(python_imports("PIL"), "Pillow");
  NEED(::access("/usr/bin/convert", X_OK) == 0, "ImageMagick");
  scratch_dir dir;
  const std::string left = SAMPLE_DIR "/aloe-left.ppm", right = dir.path("turned.ppm");
  // ImageMagick's angle runs clockwise: -3 turns the content counter-clockwise.
  ASSERT_EQ(run_process("/usr/bin/convert", {SAMPLE_DIR "/aloe-right.ppm", "-virtual-pixel", "edge",
                                             "-distort", "SRT", "-3", right})
                .exit_status,
            0);
  const std::string picture = dir.path("m.png"), dumped = dir.path("m.ppm");
  const process_result r = run_tool({"--measure=" + picture, left, right});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  double rotation = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("rotation="), "rotation=%lf", &rotation), 1);
  EXPECT_NEAR(rotation, 3.0, 0.3);
  python_helper_says(TESTS_DIR "/pillow_helper.py", {"dump", picture, dumped});
  const test_image m = parse_raw_ppm(read_file(dumped));
  const int height = m.height - 124;
  // The white line: the middle row, all but where squares lie on it.
  size_t white = 0;
  const size_t middle = static_cast<size_t>((height - 1 + 1) / 2) * m.width;
  for (int x = 0; x < m.width; ++x) white += m.pixels[middle + x] == rgb_pixel{255, 255, 255};
  EXPECT_GT(white, static_cast<size_t>(m.width) / 2);
  // The cyan line's slope, by least squares over its pixels.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.pixels[static_cast<size_t>(y) * m.width + x] == rgb_pixel{0, 230, 255}) {
        n += 1, sx += x, sy += y, sxx += 1.0 * x * x, sxy += 1.0 * x * y;
      }
  ASSERT_GT(n, m.width / 2.0);
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  // Rows run down: a counter-clockwise turn rises to the right.
  EXPECT_NEAR(-std::atan(slope) * 180 / 3.14159265358979, rotation, 0.2);
}

TEST(options, of_alignment_refuse_bad_values) {
  scratch_dir dir;
  const std::string p = dir.write("p", encode_pnm(sample_picture(8, 2, 255, false), '6'));
  const struct {
    std::string option, message;
  } cases[] = {
      {"--align=far",
       "unknown --align value 'far' (allowed: near, center, each, scenes or full, or "
       "several of them: center,full,each)"},
      {"--align=scenes,each",
       "unknown --align value 'scenes,each' (allowed: near, center, each, scenes or full, or "
       "several of them: center,full,each)"},
      {"--align=scenes", "--align=scenes measures a film's scenes: give a film, or --frames"},
      {"--align=full,full",
       "unknown --align value 'full,full' (allowed: near, center, each, scenes or full, or "
       "several of them: center,full,each)"},
      {"--align=near,center",
       "unknown --align value 'near,center' (allowed: near, center, each, scenes or full, or "
       "several of them: center,full,each)"},
      {"--align=",
       "option --align has an empty value (allowed: near, center, each, scenes or full, or "
       "several of them: center,full,each)"},
      {"--align=each",
       "--align=each measures every frame of --frames: give --frames, or --align "
       "alone"},
      {"--rotate=11",
       "bad --rotate value '11' (allowed: degrees from -10 to 10, positive when the right view's "
       "content is turned counter-clockwise)"},
      {"--scale=nan",
       "bad --scale value 'nan' (allowed: from 0.8 to 1.25, above 1 when the right view's content "
       "is larger)"},
      {"--keystone=0.1",
       "bad --keystone value '0.1' (allowed: two numbers from -0.2 to 0.2, as --measure prints "
       "them: K1,K2)"},
      {"--vertical=2x",
       "bad --vertical value '2x' (allowed: a number of rows, negative when the right "
       "view's content is higher)"},
      {"--crop=yes", "option --crop takes no value"},
  };
  for (const auto& c : cases) expect_refused({c.option, p, p, "0"}, c.message);
}

}  // namespace
