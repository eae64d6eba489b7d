// The colour-science methods and --evaluate through the real binary, held
// against an independent model in numpy (colour_helper.py): dubois-linear
// and least-squares sample by sample, the CIELab fit by a search of its own,
// the score by its own CIEDE2000; the quality the methods reach on the aloe
// pair; the display data's files and refusals; layouts, frames and threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

const std::string helper = TESTS_DIR "/colour_helper.py";

#define REQUIRE_NUMPY() NEED(python_imports("numpy"), "numpy for Python")

std::string helper_says(const std::vector<std::string>& args) {
  return python_helper_says(helper, args);
}

// A table of colours (black, white, the primaries and secondaries, greys,
// the darkest steps where the transfer curve is linear) and then random
// ones, each view in its own order.
test_image colours(int width, int height, unsigned maxval, unsigned seed) {
  // Brace initialisation leaves pixels empty. The loop below fills it row by row, width * height
  // entries, so index y * width + x holds for the callers that address pixels directly.
  test_image image{width, height, maxval, {}};
  // Table entries scale by whole-number division: at maxval 255, m / 2 is 127, m / 3 is 85 and m /
  // 20 is 12. The entry {1, 2, 3} needs a maxval of at least 3 to be a valid sample.
  const unsigned m = maxval;
  const rgb_pixel table[] = {{0, 0, 0}, {m, m, m},      {m, 0, 0},
                             {0, m, 0}, {0, 0, m},      {0, m, m},
                             {m, 0, m}, {m, m, 0},      {m / 2, m / 2, m / 2},
                             {1, 2, 3}, {m / 20, 0, m}, {m, m / 3, 1}};
  // A fixed seed repeats the same image on each run with the same standard library. The
  // distribution's algorithm is left to the library, so the random colours may differ elsewhere.
  // Expected values are therefore computed from the same files during the test and not stored.
  std::mt19937 random(seed);
  std::uniform_int_distribution<unsigned> sample(0, maxval);
  for (int i = 0; i < width * height; ++i) {
    // The cycle is 24 long: the 12 table colours, then 12 random ones. The seed also shifts where
    // it starts, so two views with neighbouring seeds do not hold the same table colour at the
    // same index: pixel 0 is white (k = 1) with seed 1 and red (k = 2) with seed 2.
    const size_t k = (static_cast<size_t>(i) + seed) % 24;
    // Inside braces the three draws happen left to right, so red, green and blue take the
    // generator's values in a fixed order. Arguments of an ordinary function call would give no
    // such guarantee.
    image.pixels.push_back(k < std::size(table)
                               ? table[k]
                               : rgb_pixel{sample(random), sample(random), sample(random)});
  }
  return image;
}

struct score {
  // Minus one marks a field that sscanf did not fill, since a colour difference is never negative.
  double first = -1, other = -1, rivalry = -1;
};

score parse_score(const std::string& line) {
  score s;
  // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
  // returns a value. A line that does not match is reported here, and the test then goes on with
  // the fields that were left at -1.
  EXPECT_EQ(std::sscanf(line.c_str(), "delta_e_first=%lf delta_e_other=%lf rivalry=%lf", &s.first,
                        &s.other, &s.rivalry),
            3)
      << line;
  return s;
}

unsigned largest_difference(const test_image& a, const test_image& b) {
  // A mismatch in size is reported but does not stop the function, so the loop below is bounded by
  // both pixel counts and stays inside the shorter image.
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  unsigned largest = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    for (auto [x, y] : {std::pair{a.pixels[i].r, b.pixels[i].r},
                        {a.pixels[i].g, b.pixels[i].g},
                        {a.pixels[i].b, b.pixels[i].b}})
      largest = std::max(largest, x > y ? x - y : y - x);
  // Samples are unsigned, so each difference above is taken larger minus smaller; a plain x - y
  // would wrap to a huge value when y is larger. Two images without pixels give 0.
  return largest;
}

TEST(colour_science, dubois_linear_and_least_squares_are_the_model_within_one_step) {
  REQUIRE_NUMPY();
  scratch_dir dir;
  // The forms cover one-byte samples, two-byte samples and a text file whose maxval is not a power
  // of two less one. With five cases, two orders and three offsets, this makes 90 comparisons.
  const struct {
    const char* name;
    char magic;
    unsigned maxval;
  } forms[] = {{"8-bit", '6', 255}, {"16-bit", '6', 65535}, {"maxval 1000", '3', 1000}};
  for (const auto& f : forms) {
    const test_image left = colours(29, 5, f.maxval, 1), right = colours(29, 5, f.maxval, 2);
    // These names have no extension, so only the contents can tell the tool which form of PNM it
    // is given.
    const std::string l = dir.write("l", encode_pnm(left, f.magic));
    const std::string r = dir.write("r", encode_pnm(right, f.magic));
    // The model reads raw PPM only.
    const std::string l6 = dir.write("l6.ppm", encode_pnm(left, '6'));
    const std::string r6 = dir.write("r6.ppm", encode_pnm(right, '6'));
    // A null display means that the option is left off: the tool refuses --display with methods
    // other than least-squares and lab, as the display test below checks.
    const struct {
      const char* method;
      const char* glasses;
      const char* display;
    } cases[] = {{"dubois-linear", "red-cyan", nullptr},
                 {"dubois-linear", "green-magenta", nullptr},
                 {"dubois-linear", "amber-blue", nullptr},
                 {"least-squares", "red-cyan", "crt"},
                 {"least-squares", "red-cyan", "lcd"}};
    for (const auto& c : cases)
      for (bool swap : {false, true})
        for (int offset : {0, 6, -5}) {
          const std::string what = std::string(f.name) + " " + c.method + " " + c.glasses + " " +
                                   (c.display ? c.display : "") + (swap ? " swapped" : "") +
                                   " offset " + std::to_string(offset);
          std::vector<std::string> args = {std::string("--method=") + c.method,
                                           std::string("--glasses=") + c.glasses};
          if (c.display) args.push_back(std::string("--display=") + c.display);
          if (swap) args.push_back("--swap");
          // The offset comes last, after the two files, so -5 is passed as a positional argument
          // that begins with a minus sign.
          args.insert(args.end(), {l, r, std::to_string(offset)});
          process_result got = run_tool(args);
          ASSERT_EQ(got.exit_status, 0) << what << ": " << got.err;
          const std::string model = dir.path("model.ppm");
          // The helper's arguments are positional, so a case without a display still passes "crt"
          // to keep the later ones in their places.
          helper_says({"model", c.method, c.glasses, swap ? "1" : "0",
                       c.display ? c.display : "crt", l6, r6, std::to_string(offset), model});
          const test_image tool = parse_raw_ppm(got.out), want = parse_raw_ppm(read_file(model));
          // The output keeps the depth of the input. This is also what makes the one-step bound
          // below mean the same thing on both sides.
          EXPECT_EQ(tool.maxval, f.maxval) << what;
          // One step is allowed because two separate calculations can round a value near a half to
          // different sides. At 65535 a step is 257 times finer than at 255, so the 16-bit form is
          // the strictest check of the arithmetic.
          EXPECT_LE(largest_difference(tool, want), 1u) << what;
        }
  }
}

// The CIELab anaglyph at 16 bits (so that rounding hardly moves it), held
// against a pattern search: each colour a minimum, none worse than the
// least-squares colour the fit starts from.
TEST(colour_science, lab_finds_the_best_colour_the_search_finds) {
  REQUIRE_NUMPY();
  scratch_dir dir;
  // The width equals the 24-colour cycle, so each column holds one table colour in all ten rows,
  // or random ones. With seeds 3 and 4 and offset 0, a table colour meets its successor: column 0
  // pairs table[3], green, with table[4], blue.
  const std::string l = dir.write("l.ppm", encode_pnm(colours(24, 10, 65535, 3), '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(colours(24, 10, 65535, 4), '6'));
  for (const char* display : {"crt", "lcd"})
    for (bool swap : {false, true}) {
      std::vector<std::string> args = {"--method=lab", std::string("--display=") + display, l, r,
                                       "0"};
      // Here the option follows the file names, so the tool has to accept options after positional
      // arguments.
      if (swap) args.push_back("--swap");
      process_result got = run_tool(args);
      ASSERT_EQ(got.exit_status, 0) << got.err;
      const std::string out = dir.write("lab.ppm", got.out);
      // The starting values of -1 would satisfy the upper bound on worse, so the assertion that
      // sscanf read all three numbers has to come before the checks.
      double not_minimum = -1, worse = -1;
      int above_start = -1;
      const std::string said = helper_says({"lab-check", display, swap ? "1" : "0", l, r, out});
      ASSERT_EQ(std::sscanf(said.c_str(), "not_minimum=%lf worse=%lf above_start=%d", &not_minimum,
                            &worse, &above_start),
                3)
          << said;
      // Exactly zero is required: the helper must report no colour from which its search can still
      // improve, by its own measure.
      EXPECT_EQ(not_minimum, 0) << display << swap;
      EXPECT_EQ(above_start, 0) << display << swap;
      // The objective is not convex: now and then the search from the start
      // ends in a lower minimum than the fit's.
      EXPECT_LE(worse, 0.02) << display << swap;
    }
}

TEST(evaluate, agrees_with_the_models_score_of_any_anaglyph) {
  REQUIRE_NUMPY();
  scratch_dir dir;
  // The model's CIEDE2000 first meets the published pairs.
  double largest = -1;
  // The reference is tested before it is used as one; agreement with a model whose colour
  // difference was off would prove nothing about the tool. The count is asserted because the
  // initial -1 would otherwise pass the bound that follows.
  ASSERT_EQ(
      std::sscanf(helper_says({"sharma", TESTS_DIR "/data/ciede2000-sharma-pairs.txt"}).c_str(),
                  "largest=%lf", &largest),
      1);
  ASSERT_LT(largest, 1e-4);
  const std::string l = dir.write("l.ppm", encode_pnm(colours(31, 6, 255, 5), '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(colours(31, 6, 255, 6), '6'));
  for (const char* method : {"gray", "dubois", "lab"})
    for (bool swap : {false, true})
      for (int offset : {0, 9}) {
        // The method must stay at index 0, because that element is replaced below to turn the same
        // command into a scoring run. Swap is appended at the end, which leaves the index
        // unchanged.
        std::vector<std::string> args = {std::string("--method=") + method, l, r,
                                         std::to_string(offset)};
        if (swap) args.push_back("--swap");
        const std::string anaglyph = dir.write("a.ppm", run_tool(args).out);
        // Views, offset and swap stay as they were when the anaglyph was made, so the score
        // compares each eye's picture with the view that it was made from.
        args[0] = "--evaluate=" + anaglyph;
        process_result got = run_tool(args);
        ASSERT_EQ(got.exit_status, 0) << got.err;
        const score tool = parse_score(got.out);
        // The model is told "crt" while the tool gets no --display, so this comparison also holds
        // the tool to the CRT data as its default.
        const score model = parse_score(helper_says(
            {"score", "crt", swap ? "1" : "0", l, r, std::to_string(offset), anaglyph}));
        // The bound is twice the 1e-4 that the model itself was allowed on the published pairs.
        EXPECT_NEAR(tool.first, model.first, 2e-4) << method << swap << offset;
        EXPECT_NEAR(tool.other, model.other, 2e-4) << method << swap << offset;
        EXPECT_NEAR(tool.rivalry, model.rivalry, 2e-4) << method << swap << offset;
      }
}

// Makes an anaglyph with the given command, then scores it with the same command. The first
// element of run must be the method option, since it is overwritten for the second step. Repeated
// calls may share one directory: the picture is replaced each time, but its score has been read
// before the function returns.
score evaluated(const std::vector<std::string>& run, const scratch_dir& dir) {
  const std::string anaglyph = dir.path("scored.ppm");
  std::vector<std::string> make = run;
  make.insert(make.end(), {"-o", anaglyph});
  process_result made = run_tool(make);
  EXPECT_EQ(made.exit_status, 0) << made.err;
  // A fresh copy of run and not of make, so the scoring run has no -o and prints its line to
  // standard output, where it is parsed.
  std::vector<std::string> rate = run;
  rate[0] = "--evaluate=" + anaglyph;
  process_result got = run_tool(rate);
  EXPECT_EQ(got.exit_status, 0) << got.err;
  return parse_score(got.out);
}

// The aloe pair, aligned as --align finds it, left view behind the red
// filter as on common glasses.
TEST(evaluate, lab_beats_dubois_on_the_aloe_pair) {
  scratch_dir dir;
  const std::string l = SAMPLE_DIR "/aloe-left.ppm", r = SAMPLE_DIR "/aloe-right.ppm";
  // Both methods get the same swap and offset, so the method is the only difference between the
  // two scores.
  const score dubois = evaluated({"--method=dubois", "--swap", l, r, "34"}, dir);
  const score lab = evaluated({"--method=lab", "--swap", l, r, "34"}, dir);
  // The limits are ratios, so they ask for a gain over dubois and not for particular scores. If
  // dubois scored 10 for the first eye, lab would have to score 8 or less.
  EXPECT_LE(lab.first, 0.8 * dubois.first);
  EXPECT_LE(lab.other, 0.95 * dubois.other);
  EXPECT_LE(lab.rivalry, 0.6 * dubois.rivalry);
}

// Two views decoded on threads of their own, a linear-light method on the
// workers and the score: every thread of the run at once.
TEST(evaluate, of_decoded_views_with_a_linear_light_method_scores) {
  NEED_FORMAT("JPEG");
  scratch_dir dir;
  // The tool makes its own JPEG inputs from the sample files. Pairing a view with itself at offset
  // 0 leaves no columns without a partner, so both files keep the size of the samples.
  const std::string l = dir.path("l.jpg"), r = dir.path("r.jpg");
  ASSERT_EQ(run_tool({SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-left.ppm", "0", "-o", l})
                .exit_status,
            0);
  ASSERT_EQ(run_tool({SAMPLE_DIR "/aloe-right.ppm", SAMPLE_DIR "/aloe-right.ppm", "0", "-o", r})
                .exit_status,
            0);
  // The left JPEG serves as the anaglyph as well as a view, which gives the right size without
  // another run. Its score has no expected value, so only success and a well-formed line are
  // checked.
  process_result scored = run_tool({"--evaluate=" + l, "--method=lab", "--threads=4", l, r, "0"});
  EXPECT_EQ(scored.exit_status, 0) << scored.err;
  // The returned score is dropped on purpose; the call is made for the expectation inside it.
  parse_score(scored.out);
}

// The views are placed as the run places them, --vertical included, from
// files of any format and on any number of threads.
TEST(evaluate, places_the_views_as_the_run_does_whatever_the_files_and_threads) {
  NEED_FORMAT("PNG");
  scratch_dir dir;
  const std::string l = dir.write("l.ppm", encode_pnm(colours(40, 24, 255, 3), '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(colours(40, 24, 255, 4), '6'));
  const std::string lp = dir.path("l.png"), rp = dir.path("r.png");
  // PNG is lossless, so the converted views hold the same pixels and must give the same score to
  // the last printed digit.
  ASSERT_EQ(run_process("/usr/bin/convert", {l, lp}).exit_status, 0);
  ASSERT_EQ(run_process("/usr/bin/convert", {r, rp}).exit_status, 0);
  const std::string made = dir.path("made.ppm");
  ASSERT_EQ(run_tool({"--vertical=3", "--method=dubois", l, r, "2", "-o", made}).exit_status, 0);
  // The same anaglyph scored without --vertical, kept for the comparison at the end of the test.
  const std::string level = run_tool({"--evaluate=" + made, l, r, "2"}).out;
  std::string first;
  for (const std::vector<std::string>& views : {std::vector<std::string>{l, r}, {lp, rp}})
    for (const char* threads : {"--threads=1", "--threads=4"}) {
      process_result got =
          run_tool({"--evaluate=" + made, "--vertical=3", threads, views[0], views[1], "2"});
      EXPECT_EQ(got.exit_status, 0) << got.err;
      // The first round, PPM files on one thread, sets the reference for the other three.
      if (first.empty()) first = got.out;
      EXPECT_EQ(got.out, first) << views[0] << " " << threads;
    }
  // Without this check the loop would also pass if --vertical were ignored when scoring, because
  // all four lines would then agree with each other.
  EXPECT_NE(first, level) << "the shift changes which rows meet";
}

TEST(evaluate, writes_its_line_to_o_and_refuses_what_it_cannot_score) {
  scratch_dir dir;
  const std::string l = dir.write("l.ppm", encode_pnm(colours(20, 4, 255, 1), '6'));
  // One column narrower than the 20x4 anaglyph that the pair gives at offset 0, so only the width
  // can be at odds.
  const std::string small = dir.write("s.ppm", encode_pnm(colours(19, 4, 255, 1), '6'));
  // Text, whatever the file's name.
  process_result to_file = run_tool({"--evaluate=" + l, l, l, "0", "-o", dir.path("score.png")});
  ASSERT_EQ(to_file.exit_status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  // The file must hold exactly the bytes that the same command prints without -o, line ending
  // included.
  EXPECT_EQ(read_file(dir.path("score.png")), run_tool({"--evaluate=" + l, l, l, "0"}).out);
  parse_score(read_file(dir.path("score.png")));
  // Each case changes one thing in the command that has just succeeded, so the refusal can only
  // come from that change.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--evaluate=" + small, l, l, "0"},
       small + " is 19x4, but the anaglyph of this pair is 20x4: give the offset and options it "
               "was made with"},
      {{"--evaluate=" + l, "--rotate=10", l, l, "0"},
       "--evaluate places the views by whole columns and rows: give the offset and --vertical, "
       "not a turn, scale or keystone"},
      {{"--evaluate=" + dir.path("none.ppm"), l, l, "0"},
       "cannot open " + dir.path("none.ppm") + ": No such file or directory"},
      {{"--evaluate=" + l, "--measure", l, l, "0"},
       "options --evaluate and --measure cannot be given together: each prints its own line"},
      {{"--evaluate=" + l, "--frames", l, l, "0"},
       "--evaluate scores one picture: give the frame to score, without --frames"},
  };
  for (const auto& c : cases) expect_refused(c.args, c.message);
}

TEST(display, from_a_file_is_the_named_data_and_bad_files_name_their_fault) {
  scratch_dir dir;
  const std::string l = dir.write("l.ppm", encode_pnm(colours(20, 4, 255, 1), '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(colours(20, 4, 255, 2), '6'));
  // The LCD of the Uniform Metric paper, as a user would write it.
  const std::string lcd = dir.write("lcd.txt",
                                    "# C: the display\n"
                                    "0.4243 0.3105 0.1657\n0.2492 0.6419 0.1089\n"
                                    "0.0265 0.1225 0.8614\n"
                                    "# through the red filter\n"
                                    "0.184 0.0179 0.0048\n0.0876 0.0118 0.0018\n"
                                    "0.0005 0.0012 0.0159\n"
                                    "# through the cyan filter\n"
                                    "0.0153 0.1092 0.1171\n0.0176 0.3088 0.0777\n"
                                    "0.0201 0.1016 0.6546\n");
  // Only these two methods take display data, so both are held to the file giving the same picture
  // as the built-in name. The comparison with crt shows that the data matters: if --display were
  // ignored, the first check would pass and this one would not.
  for (const char* method : {"--method=least-squares", "--method=lab"}) {
    process_result named = run_tool({method, "--display=lcd", l, r, "0"});
    process_result file = run_tool({method, "--display=" + lcd, l, r, "0"});
    ASSERT_EQ(named.exit_status, 0) << named.err;
    // Compared inside EXPECT_TRUE so that a failure does not print two binary pictures into the
    // log.
    EXPECT_TRUE(named.out == file.out) << method;
    EXPECT_FALSE(named.out == run_tool({method, "--display=crt", l, r, "0"}).out) << method;
  }
  // A green/magenta pair of filters given as a file is taken.
  EXPECT_EQ(run_tool({"--method=lab", "--glasses=green-magenta", "--display=" + lcd, l, r, "0"})
                .exit_status,
            0);
  // Six well-formed numbers, so the count is the only thing to refuse.
  const std::string short_file = dir.write("short.txt", "1 2 3\n4 5 6\n");
  const std::string word = dir.write("word.txt", "1 2 3\n4 five 6\n");
  // The two filter matrices are equal, yet each of their rows sums to 3 and each row of C to 1.
  // The file therefore passes the checks on the whites and is refused only when the least-squares
  // method needs two different filters.
  const std::string same = dir.write("same.txt",
                                     "1 0 0 0 1 0 0 0 1\n"
                                     "1 1 1 1 1 1 1 1 1\n"
                                     "1 1 1 1 1 1 1 1 1\n");
  std::string zero_numbers;
  // All 27 numbers are present, so the file passes the count and reaches the check on the white of
  // C. They stand on one line, while the LCD file above has three to a line: the layout is free.
  for (int k = 0; k < 27; ++k) zero_numbers += "0 ";
  const std::string zeros = dir.write("zeros.txt", zero_numbers);
  // Only the middle row of the first filter is zero. The white of C passes with sums of 1 and row
  // X of the filter with 3, so the message has to name A_first and row Y.
  const std::string dark_filter = dir.write("dark.txt",
                                            "1 0 0 0 1 0 0 0 1\n"
                                            "1 1 1 0 0 0 1 1 1\n"
                                            "1 1 1 1 1 1 1 1 1\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--method=lab", "--display=" + short_file, l, r, "0"},
       "display file " + short_file +
           ": 6 numbers, but display data is 27 (3 matrices of 3 rows of 3)"},
      {{"--method=lab", "--display=" + word, l, r, "0"},
       "display file " + word + ": line 2: 'five' is not a decimal number"},
      {{"--method=least-squares", "--display=" + same, l, r, "0"},
       "the display data's two filters let the same light through: no least-squares anaglyph "
       "can be made with it"},
      {{"--method=lab", "--glasses=amber-blue", l, r, "0"},
       "--display=crt is data for red/cyan glasses: give the display and filters of these "
       "glasses as --display=FILE (27 numbers: C, A_first, A_other)"},
      {{"--method=dubois", "--display=lcd", l, r, "0"},
       "--display is for --method=least-squares, --method=lab and --evaluate"},
      {{"--evaluate=" + l, "--display=" + zeros, l, r, "0"},
       "display file " + zeros +
           ": the white of C (its row X summed) is not above 0: the numbers do not describe a "
           "display seen through filters"},
      {{"--method=lab", "--display=" + dark_filter, l, r, "0"},
       "display file " + dark_filter +
           ": the white of A_first (its row Y summed) is not above 0: the numbers do not "
           "describe a display seen through filters"},
  };
  for (const auto& c : cases) {
    process_result got = run_tool(c.args);
    EXPECT_EQ(got.exit_status, 1) << c.message;
    EXPECT_EQ(got.out, "");
    // The whole of standard error is compared, so a second line or a different prefix also counts
    // as a failure.
    EXPECT_EQ(got.err, "anaglyph: " + c.message + "\n");
  }
}

// A side-by-side file, a frame stream and a turned pair give each frame as
// two files would, and any number of threads the same bytes.
TEST(colour_science, works_with_layouts_frames_alignment_and_any_thread_count) {
  scratch_dir dir;
  const test_image left = colours(16, 6, 255, 7), right = colours(16, 6, 255, 8);
  const std::string l = dir.write("l.ppm", encode_pnm(left, '6'));
  const std::string r = dir.write("r.ppm", encode_pnm(right, '6'));
  // Twice the width of one view: 16 columns of the left and then 16 of the right in each row.
  test_image sbs{32, 6, 255, {}};
  // The views alternate row by row and are not stored one after the other. Entry 16 of the result
  // is the right view's first pixel, and entry 32 is the left view's second row.
  for (int y = 0; y < 6; ++y)
    for (const test_image* view : {&left, &right})
      for (int x = 0; x < 16; ++x)
        sbs.pixels.push_back(view->pixels[static_cast<size_t>(y * 16 + x)]);
  const std::string side_by_side = dir.write("sbs.ppm", encode_pnm(sbs, '6'));
  // Raw PNM files can simply be joined end to end, and a reader then finds one picture after
  // another. Both frames are the same, so the expected output is the single result twice.
  const std::string two_frames = dir.write("l2.ppm", read_file(l) + read_file(l));
  const std::string two_rights = dir.write("r2.ppm", read_file(r) + read_file(r));
  for (const char* method : {"--method=dubois-linear", "--method=least-squares", "--method=lab"}) {
    const std::string two_files = run_tool({method, "--swap", l, r, "4"}).out;
    // Two failed runs would both give empty output and compare equal, so the reference must hold
    // something before it is used.
    ASSERT_FALSE(two_files.empty()) << method;
    EXPECT_TRUE(run_tool({method, "--swap", "--layout=sbs", side_by_side, "4"}).out == two_files)
        << method;
    EXPECT_TRUE(run_tool({method, "--swap", "--frames", two_frames, two_rights, "4"}).out ==
                two_files + two_files)
        << method;
    // Rows go to the threads in batches: enough rows for several.
    const std::vector<std::string> tall = {
        dir.write("tl.ppm", encode_pnm(colours(40, 150, 255, 9), '6')),
        dir.write("tr.ppm", encode_pnm(colours(40, 150, 255, 10), '6'))};
    for (const char* placing : {"--vertical=1", "--rotate=0.5"}) {
      // One thread gives the reference. Rows finished in a different order, or state shared
      // between workers, would show up as different bytes with 3 or 16 threads.
      const std::string one = run_tool({method, "--threads=1", placing, tall[0], tall[1], "4"}).out;
      ASSERT_FALSE(one.empty()) << method << placing;
      for (const char* threads : {"--threads=3", "--threads=16"})
        EXPECT_TRUE(run_tool({method, threads, placing, tall[0], tall[1], "4"}).out == one)
            << method << placing << threads;
    }
  }
}

}  // namespace

namespace {

// A file that ends while the workers make rows: one line, and the workers
// are stopped before the run ends.
TEST(colour_science, input_that_ends_while_workers_make_rows_is_one_clean_error) {
  scratch_dir dir;
  const std::string whole = encode_pnm(colours(64, 200, 255, 11), '6');
  const std::string l = dir.write("l.ppm", whole);
  // The cut falls in the pixel data, well after the header: about 150 of the 200 rows are there.
  // The file opens normally and the shortage appears only once rows are being made.
  const std::string r = dir.write("r.ppm", whole.substr(0, whole.size() * 3 / 4));
  for (const char* method : {"--method=dubois-linear", "--method=lab"}) {
    process_result got = run_tool({method, "--threads=4", l, r, "0", "-o", dir.path("out.ppm")});
    EXPECT_EQ(got.exit_status, 1) << method;
    // Calling rfind with position 0 tests only the start of the text, so the message must begin
    // with the name of the shortened file, not the complete one.
    EXPECT_EQ(got.err.rfind("anaglyph: " + r + ": ", 0), 0u) << got.err;
    // Several workers are running when the input ends, and the count of line breaks shows that the
    // error is reported once and not once per worker.
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
    // A failed run must not leave a partial picture under the name the user asked for.
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.ppm")));
  }
}

}  // namespace
