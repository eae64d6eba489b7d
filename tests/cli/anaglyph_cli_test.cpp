// The tool as a user runs it: arguments, pairing, offsets and output, through
// the real binary.
#include <gtest/gtest.h>

#include <algorithm>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

// Runs the built tool on small pictures written to a scratch directory and checks its exit status,
// standard output and exact standard error text. Picture results are compared with an anaglyph
// that the test helpers compute from the same pixels, while refusals must leave standard output
// empty. The cases follow a run from argument count through pairing and offset to reading rows,
// where a failure may come after output has begun. Messages are matched whole, so a change of
// wording in the tool has to be made here too.
const std::string usage_line = "usage: anaglyph leftppmfile rightppmfile [horizontal_offset]\n";
const std::string mismatch_line = "anaglyph: Pictures are not of same size and format\n";

// A 40x3 pair in one encoding, with the pixels it holds.
struct pair_files {
  // Tests also write their own extra files here, such as a raster cut short or a single file
  // holding both views.
  scratch_dir dir;
  test_image left, right;
  std::string left_path, right_path;
  // Only the left magic decides whether the samples are grey, so both magics must belong to one
  // family: '6' with '3' works, and so does '5' with '2'. A mixed pair would encode the right
  // picture from the wrong kind of pixels; the mismatch test builds its files itself for that
  // reason.
  pair_files(char left_magic, char right_magic, unsigned maxval = 255, int width = 40,
             int height = 3) {
    const bool grey = left_magic != '3' && left_magic != '6';
    left = sample_picture(width, height, maxval, grey);
    right = sample_picture(width, height, maxval, grey);
    // The right view holds the same pixels in reverse order, so the files are not plain copies of
    // each other and a mix-up of the two views can show in the result.
    std::reverse(right.pixels.begin(), right.pixels.end());
    left_path = dir.write("left", encode_pnm(left, left_magic));
    right_path = dir.write("right", encode_pnm(right, right_magic));
  }
};

// The error text must equal err exactly, and its default is empty, so an unexpected warning fails
// a test even when the pixels are right. An ASSERT here leaves only this function; the calling
// test carries on with its next line.
void expect_anaglyph(const process_result& r, const pair_files& pair, int offset,
                     const std::string& err = "") {
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, err);
  test_image got = parse_raw_ppm(r.out);
  test_image want = expected_anaglyph(pair.left, pair.right, offset);
  // Size is settled before the pixel loop, which indexes both pictures by the expected count.
  // Maxval is compared too, since equal sample values mean different colours under different
  // maxvals.
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_EQ(got.maxval, want.maxval);
  for (size_t i = 0; i < want.pixels.size(); ++i)
    ASSERT_TRUE(got.pixels[i] == want.pixels[i]) << "pixel " << i;
}

TEST(arguments, of_the_wrong_count_print_usage_and_open_nothing) {
  // Files that do not exist: had one been opened, the report would say so.
  const std::vector<std::vector<std::string>> counts = {
      {}, {"missing-left"}, {"missing-left", "missing-right", "30", "extra"}};
  // The lone missing name gets the usage line and nothing more; the hint about giving a second
  // view, tested next, appears for a picture that exists.
  for (const auto& args : counts) {
    process_result r = run_tool(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage_line);
  }
}

// What a newcomer meets: one picture alone is told how to give a pair; a
// file in the offset's place is not to be written to; the same file as
// both views makes a flat picture, and says so.
TEST(arguments, that_look_like_a_slip_say_what_to_give) {
  pair_files pair('6', '6');
  const std::string hint = "anaglyph: " + pair.left_path +
                           " is one picture: give the right view as a second file, or, if it "
                           "holds both views, their layout: --layout=sbs (side by side), tb (top "
                           "and bottom) or another (anaglyph --help lists them)\n";
  process_result lone = run_tool({pair.left_path});
  EXPECT_EQ(lone.exit_status, 1);
  EXPECT_EQ(lone.out, "");
  EXPECT_EQ(lone.err, hint + usage_line);
  // The right view's path stands where the offset belongs. It has no leading digits, so the run
  // still succeeds with offset 0, and because the path names an existing file the warning ends
  // differently from the one that suggests -o.
  expect_anaglyph(run_tool({pair.left_path, pair.right_path, pair.right_path}), pair, 0,
                  "anaglyph: warning: the offset '" + pair.right_path +
                      "' has no leading digits, so it is read as 0 (" + pair.right_path +
                      " is a file already: give the offset as a number)\n");
  // One file given twice is a warning and not an error: the status stays 0.
  process_result r = run_tool({pair.left_path, pair.left_path, "0"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "anaglyph: warning: " + pair.left_path + " and " + pair.left_path +
                       " are one file, given as both views: the anaglyph has no depth\n");
}

TEST(arguments, help_prints_usage_on_standard_output) {
  process_result r = run_tool({"--help"});
  EXPECT_EQ(r.exit_status, 0);
  // A find from the end limited to position 0 matches only a prefix, so the help may go on after
  // the usage line without breaking this.
  EXPECT_EQ(r.out.rfind(usage_line, 0), 0u) << r.out;
}

TEST(arguments, left_file_is_opened_before_the_right) {
  process_result r = run_tool({"missing-left", "missing-right"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  // Both names are missing, so the one reported shows which was tried first, and the exact match
  // shows that the run stopped there.
  EXPECT_EQ(r.err, "anaglyph: cannot open missing-left: No such file or directory\n");
}

TEST(pairing, refuses_pairs_that_differ_after_a_line_that_says_how) {
  scratch_dir dir;
  // Each file with the words the line before the mismatch gives it.
  struct described {
    std::string path, words;
  };
  auto image = [&](const char* name, int w, int h, unsigned maxval, char magic) {
    const char* kinds[] = {"plain PBM", "plain PGM", "plain PPM", "raw PBM", "raw PGM", "raw PPM"};
    // PNM magics run from '1' to '6', so magic - '1' indexes the kinds directly: '4' gives 3, raw
    // PBM. Of the magics used here only '6' holds colour, hence the grey flag for the others.
    return described{dir.write(name, encode_pnm(sample_picture(w, h, maxval, magic != '6'), magic)),
                     std::to_string(w) + "x" + std::to_string(h) + " " + kinds[magic - '1'] +
                         " maxval " + std::to_string(maxval)};
  };
  const described base = image("base", 8, 4, 255, '6');
  std::vector<described> partners = {
      image("wider", 9, 4, 255, '6'),
      image("taller", 8, 5, 255, '6'),
      image("deeper", 8, 4, 65535, '6'),
      image("grey", 8, 4, 255, '5'),
      image("bitmap", 8, 4, 1, '4'),
      // A bitmap against a pixmap of maxval 1 differs in family alone.
      image("bitmap_family_only", 8, 4, 1, '4'),
  };
  const described pixmap_maxval_1 = image("pixmap_maxval_1", 8, 4, 1, '6');
  for (size_t i = 0; i < partners.size(); ++i) {
    // The last partner is compared with the pixmap of maxval 1 and the others with base, so the
    // bitmap that differs in family alone must stay at the end of the list.
    const described& one = i + 1 == partners.size() ? pixmap_maxval_1 : base;
    const described& other = partners[i];
    // Both orders are run, because the message names the left file first whichever of the two is
    // the odd one.
    for (const auto& [left, right] : {std::pair{one, other}, std::pair{other, one}}) {
      process_result r = run_tool({left.path, right.path});
      EXPECT_EQ(r.exit_status, 1) << other.path;
      EXPECT_EQ(r.out, "") << other.path;
      EXPECT_EQ(r.err, "anaglyph: " + left.path + " is " + left.words + "; " + right.path + " is " +
                           right.words + "\n" + mismatch_line);
    }
  }
}

// Adds nothing to the parameterised fixture; it gives the suite its name and its parameter type.
class pairs : public ::testing::TestWithParam<pnm_pair_form> {};

TEST_P(pairs, of_one_family_give_a_ppm_anaglyph) {
  const pnm_pair_form& c = GetParam();
  pair_files pair(c.left_magic, c.right_magic, c.maxval);
  // The result is parsed as a raw PPM whatever the inputs were, so grey and bitmap pairs must come
  // out as P6 as well.
  expect_anaglyph(run_tool({pair.left_path, pair.right_path, "6"}), pair, 6);
}

INSTANTIATE_TEST_SUITE_P(families, pairs,
                         ::testing::Values(pnm_pair_form{"raw_and_plain_ppm", '6', '3', 255},
                                           pnm_pair_form{"plain_and_raw_ppm", '3', '6', 255},
                                           pnm_pair_form{"raw_ppm_16_bit", '6', '6', 65535},
                                           pnm_pair_form{"plain_ppm_maxval_1000", '3', '3', 1000},
                                           pnm_pair_form{"two_pgm", '5', '5', 255},
                                           pnm_pair_form{"pgm_raw_and_plain", '5', '2', 4095},
                                           pnm_pair_form{"two_pbm", '4', '1', 1},
                                           pnm_pair_form{"ppm_maxval_1", '6', '6', 1}),
                         [](const ::testing::TestParamInfo<pnm_pair_form>& info) {
                           // The name becomes part of the test's name, where googletest takes only
                           // letters, digits and underscores and wants no duplicates.
                           return std::string(info.param.name);
                         });

TEST(offset, defaults_to_30) {
  pair_files pair('6', '6');
  expect_anaglyph(run_tool({pair.left_path, pair.right_path}), pair, 30);
}

TEST(offset, by_default_that_does_not_fit_a_narrow_pair_says_how_to_give_one) {
  pair_files narrow('6', '6', 255, 16, 2);
  process_result r = run_tool({narrow.left_path, narrow.right_path});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "anaglyph: the default horizontal offset 30 is outside -16..16 (the image width): give "
            "an offset as the third argument\n");
  // One file holding both views takes its offset second, as the line says.
  const std::string both = narrow.dir.write("both.ppm", read_file(narrow.left_path));
  // The file is 16x2 and the layout stacks the views, so each is 16 wide and the limits stay
  // -16..16. Side by side, the views would be 8 wide.
  r = run_tool({"--layout=tb", both});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "anaglyph: the default horizontal offset 30 is outside -16..16 (the image width): give "
            "an offset as the second argument\n");
  EXPECT_EQ(run_tool({"--layout=tb", both, "3"}).exit_status, 0);
  // A narrow pair with no rows needs no offset at all.
  pair_files empty('6', '6', 255, 16, 0);
  r = run_tool({empty.left_path, empty.right_path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "P6\n16 0\n255\n");
}

TEST(offset, is_read_as_atoi_reads_it_with_a_warning_when_it_has_no_digits) {
  pair_files pair('6', '6');
  // The width is 40, so "40" is the largest offset accepted. A "-" in this place is an offset
  // without digits, not standard input.
  const struct {
    const char* text;
    int value;
    bool warned;
  } readings[] = {{"12x", 12, false}, {"+7", 7, false}, {" 8", 8, false},
                  {"abc", 0, true},   {"0", 0, false},  {"40", 40, false},
                  {"1", 1, false},    {"-", 0, true},   {"out.png", 0, true}};
  for (const auto& reading : readings) {
    SCOPED_TRACE(reading.text);
    const std::string warning = "anaglyph: warning: the offset '" + std::string(reading.text) +
                                "' has no leading digits, so it is read as 0; to write a file, "
                                "give -o " +
                                reading.text + "\n";
    expect_anaglyph(run_tool({pair.left_path, pair.right_path, reading.text}), pair, reading.value,
                    reading.warned ? warning : "");
  }
}

TEST(offset, outside_the_width_is_refused_before_any_output) {
  pair_files pair('6', '6');
  // 41 and -41 lie one past the limits. Values too big for an int are held at its ends and not
  // wrapped: 4294967326 is 2^32 + 30, which cut to 32 bits would pass as a valid 30.
  const struct {
    const char* text;
    const char* shown;
  } refused[] = {{"41", "41"},
                 {"-41", "-41"},
                 {"99999999999", "2147483647"},
                 {"4294967326", "2147483647"},
                 {"-99999999999", "-2147483648"}};
  for (const auto& c : refused) {
    process_result r = run_tool({pair.left_path, pair.right_path, c.text});
    EXPECT_EQ(r.exit_status, 1) << c.text;
    EXPECT_EQ(r.out, "") << c.text;
    EXPECT_EQ(r.err, std::string("anaglyph: horizontal offset ") + c.shown +
                         " is outside -40..40 (the image width)\n");
  }
}

TEST(output, of_an_empty_picture_is_the_header_alone) {
  const struct {
    const char* input;
    const char* offset;
    const char* output;
  } cases[] = {{"P6\n5 0\n255\n", "3", "P6\n5 0\n255\n"},   // height 0
               {"P5\n0 2\n255\n", "0", "P6\n0 2\n255\n"}};  // width 0: only offset 0 fits
  for (const auto& c : cases) {
    scratch_dir dir;
    std::string empty = dir.write("empty", c.input);
    // One path serves as both views, so only status and output are checked here and the error text
    // is left alone.
    process_result r = run_tool({empty, empty, c.offset});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
  }
}

TEST(input, dash_reads_standard_input) {
  pair_files pair('6', '6');
  process_options from_stdin;
  // The file is fed to standard input while the other view is named by path; the second run swaps
  // the roles, as '-' must work in either place.
  from_stdin.stdin_path = pair.left_path;
  expect_anaglyph(run_tool({"-", pair.right_path, "10"}, from_stdin), pair, 10);
  from_stdin.stdin_path = pair.right_path;
  expect_anaglyph(run_tool({pair.left_path, "-", "10"}, from_stdin), pair, 10);
}

TEST(input, dash_for_both_views_is_refused) {
  pair_files pair('6', '6');
  process_options from_stdin;
  from_stdin.stdin_path = pair.left_path;
  process_result r = run_tool({"-", "-"}, from_stdin);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "anaglyph: standard input can be read only once: give '-' for at most one input\n");
}

TEST(input, bad_row_keeps_the_rows_already_written) {
  pair_files pair('6', '6');
  std::string cut = read_file(pair.right_path);
  // A row is 40 * 3 = 120 bytes. Taking off 123 leaves row 1 whole and 117 bytes of row 2, hence
  // the 3 missing bytes in the message.
  cut.resize(cut.size() - 40 * 3 - 3);  // row 2 lacks its last pixel, row 3 is gone
  std::string cut_path = pair.dir.write("cut", cut);
  process_result r = run_tool({pair.left_path, cut_path, "0"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "anaglyph: " + cut_path +
                       ": file ends in row 2 of 3 (expected 3 more bytes of raster)\n");
  // The header and one row of 120 bytes: the status is 1, yet the row finished before the failure
  // stays in the output.
  EXPECT_EQ(r.out.size(), std::string("P6\n40 3\n255\n").size() + 40 * 3);
}

// Runs the tool on a pair of raw PPM files and counts the pixels that differ
// from the independent computation.
size_t pixels_off_expectation(const std::string& left, const std::string& right, int offset) {
  process_result r = run_tool({left, right, std::to_string(offset)});
  // EXPECT is used because googletest's ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  test_image want =
      expected_anaglyph(parse_raw_ppm(read_file(left)), parse_raw_ppm(read_file(right)), offset);
  test_image got = parse_raw_ppm(r.out);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.maxval, want.maxval);
  // With different sizes there is no pixel to pixel comparison, and indexing could run past the
  // shorter picture, so the whole expected count is reported as wrong.
  if (got.pixels.size() != want.pixels.size()) return want.pixels.size();
  size_t differing = 0;
  for (size_t i = 0; i < want.pixels.size(); ++i) differing += !(got.pixels[i] == want.pixels[i]);
  return differing;
}

TEST(sample_pair, matches_an_independent_computation) {
  EXPECT_EQ(pixels_off_expectation(SAMPLE_DIR "/left.ppm", SAMPLE_DIR "/right.ppm", 30), 0u);
}

TEST(sample_pair, at_16_bits_matches_an_independent_computation) {
  scratch_dir dir;
  std::string left = dir.path("left.ppm"), right = dir.path("right.ppm");
  process_result made = run_process(
      MAKE_STEREO_PAIR, {"--width", "97", "--height", "31", "--depth", "16", left, right});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  // Those 15 bytes are the complete header. Maxval 65535 proves that the generator made two-byte
  // samples, without which this would only repeat an 8-bit comparison.
  EXPECT_EQ(read_file(left).substr(0, 15), "P6\n97 31\n65535\n");
  EXPECT_EQ(pixels_off_expectation(left, right, 17), 0u);
}

}  // namespace
