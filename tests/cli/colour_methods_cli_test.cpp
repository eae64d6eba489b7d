// The colour methods through the real binary: every glasses, method and eye
// order on every pnm_pair_form and depth, against the definition; the options'
// errors; the user's own matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

// Dubois' coefficients as published for ffmpeg's stereo3d filter.
const std::map<std::string, mix_definition> dubois = {
    {"red-cyan",
     {{{29884, 32768, 11534, -2818, -5767, -131},
       {-2621, -2490, -1049, 24773, 48103, -1180},
       {-983, -1376, -328, -4719, -7406, 80347}}}},
    {"green-magenta",
     {{{-4063, -10354, -2556, 34669, 46203, 1573},
       {18612, 43778, 9372, -1049, -983, -4260},
       {-983, -1769, 1376, 590, 4915, 61407}}}},
    {"amber-blue",
     {{{69599, -13435, 19595, -1048, -8061, -1114},
       {-1704, 59507, 4456, 393, 4063, -1114},
       {-2490, -11338, 1442, 6160, 12124, 59703}}}},
};

// Each output channel copied from the view whose filter passes it.
mix_definition channel_copy(const std::string& glasses) {
  // Red-cyan takes only red from the first view, green-magenta only green, and amber-blue red and
  // green. Blue comes from the other view in all three, hence the constant false.
  const bool first_red = glasses != "green-magenta";
  const bool first_green = glasses != "red-cyan";
  const bool first[3] = {first_red, first_green, false};
  mix_definition m{};
  // Columns 0 to 2 of a row weigh the first view's red, green and blue, columns 3 to 5 the other
  // view's, in units of 1/65536. With red-cyan the green row (c = 1) gets its 65536, a weight of
  // one, in column 4, and the rest stays zero.
  for (int c = 0; c < 3; ++c) m.coefficients[c][first[c] ? c : 3 + c] = 65536;
  return m;
}

// Gray, color and half-color share the channel copy and differ only in which views are turned grey
// first: both, none, or just the first. A method name not compared here falls through to plain
// color, while unknown glasses make dubois.at throw.
mix_definition definition_of(const std::string& method, const std::string& glasses, bool swap) {
  mix_definition m = method == "dubois" ? dubois.at(glasses) : channel_copy(glasses);
  m.swap = swap;
  m.grey_first = method == "gray" || method == "half-color";
  m.grey_other = method == "gray";
  return m;
}

// The fixture holds no state. Each parameter gives the magic digits of the two files and the
// maxval they share.
class every_method : public ::testing::TestWithParam<pnm_pair_form> {};

// For each form this makes 72 runs of the tool: 4 methods, 3 glasses, 2 orders and 3 offsets. The
// expected picture is computed from the pixels in memory, so an error in reading the files shows
// up as well as one in the mixing.
TEST_P(every_method, follows_its_definition_with_every_glasses_order_and_offset) {
  const pnm_pair_form& f = GetParam();
  // Magic digits 3 and 6 are the colour formats. Only the left one is looked at, yet the flag
  // shapes both pictures, so a new pair must not mix a grey file with a colour one.
  const bool grey = f.left_magic != '3' && f.left_magic != '6';
  // 70 rows make batches of rows for the worker threads and a short last one.
  const int width = 23, height = 70;
  test_image left = sample_picture(width, height, f.maxval, grey);
  test_image right = sample_picture(width, height, f.maxval, grey);
  // Both pictures come from the same arguments, so it is the reversal that makes the views differ.
  // With equal views a mix-up of left and right would go unseen.
  std::reverse(right.pixels.begin(), right.pixels.end());
  // Any non-zero red makes the whole pixel 1, so its three channels stay equal and within a maxval
  // of 1.
  if (f.maxval == 1)  // bitmaps hold only 0 and 1
    for (test_image* image : {&left, &right})
      for (rgb_pixel& p : image->pixels) p = p.r != 0 ? rgb_pixel{1, 1, 1} : rgb_pixel{0, 0, 0};
  scratch_dir dir;
  // The two files may have different magics, such as raw 6 beside plain 3, as long as the maxval
  // is the same.
  const std::string left_path = dir.write("left", encode_pnm(left, f.left_magic));
  const std::string right_path = dir.write("right", encode_pnm(right, f.right_magic));
  for (const char* method : {"gray", "color", "half-color", "dubois"}) {
    for (const char* glasses : {"red-cyan", "green-magenta", "amber-blue"}) {
      for (bool swap : {false, true}) {
        // The last offset equals the width of 23, the edge case where the shift is as long as a
        // whole row.
        for (int offset : {0, 7, width}) {
          // One thread, a few, more than rows in a batch.
          const std::string threads =
              offset == 0 ? "--threads=1" : (offset == 7 ? "--threads=3" : "--threads=40");
          const std::string what = std::string(method) + " " + glasses + (swap ? " swapped" : "") +
                                   " offset " + std::to_string(offset) + " " + threads;
          // The method is joined to its option by = and the glasses follow as an argument of their
          // own, so each run uses both ways of giving a value.
          std::vector<std::string> args = {std::string("--method=") + method, "--glasses", glasses,
                                           threads};
          if (swap) args.push_back("--swap");
          args.insert(args.end(), {left_path, right_path, std::to_string(offset)});
          process_result r = run_tool(args);
          // A failed run leaves no picture worth parsing, so the test stops here and shows what
          // the tool wrote to its error stream.
          ASSERT_EQ(r.exit_status, 0) << what << ": " << r.err;
          test_image got = parse_raw_ppm(r.out);
          test_image want =
              expected_mixed_anaglyph(left, right, offset, definition_of(method, glasses, swap));
          // The output must keep the maxval of the input, since the pixels below are compared as
          // plain numbers with no rescaling.
          ASSERT_EQ(got.maxval, f.maxval) << what;
          // The sizes have to agree before the loop, which indexes got.pixels by the length of
          // want.pixels.
          ASSERT_EQ(got.pixels.size(), want.pixels.size()) << what;
          // The first wrong pixel ends the test, so a broken method gives one message with both
          // colours and not thousands.
          for (size_t i = 0; i < want.pixels.size(); ++i)
            ASSERT_TRUE(got.pixels[i] == want.pixels[i])
                << what << ": pixel " << i << " is " << got.pixels[i].r << "," << got.pixels[i].g
                << "," << got.pixels[i].b << ", not " << want.pixels[i].r << "," << want.pixels[i].g
                << "," << want.pixels[i].b;
        }
      }
    }
  }
}

// Four forms are colour and three are grey: raw_pgm, pgm_16_bit and pbm. The maxvals 1000 and 100
// are there because they do not fill the range of their sample size.
INSTANTIATE_TEST_SUITE_P(families, every_method,
                         ::testing::Values(pnm_pair_form{"raw_ppm_8_bit", '6', '6', 255},
                                           pnm_pair_form{"ppm_16_bit", '6', '3', 65535},
                                           pnm_pair_form{"plain_ppm_maxval_1000", '3', '3', 1000},
                                           pnm_pair_form{"raw_pgm", '5', '5', 255},
                                           pnm_pair_form{"pgm_16_bit", '2', '5', 65535},
                                           pnm_pair_form{"pbm", '4', '1', 1},
                                           pnm_pair_form{"ppm_maxval_100", '6', '6', 100}),
                         [](const ::testing::TestParamInfo<pnm_pair_form>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // list and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(gray_method, with_the_default_glasses_and_order_is_the_original_output) {
  scratch_dir dir;
  const std::string l = SAMPLE_DIR "/left.ppm", r = SAMPLE_DIR "/right.ppm";
  const std::string original = run_tool({l, r}).out;
  // Two failed runs would both print nothing and compare equal, so the reference output must not
  // be empty.
  ASSERT_FALSE(original.empty());
  // Naming the default method, the default glasses, or no option at all after a bare -- must each
  // give the same bytes.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--method=gray", l, r}, {"--glasses=red-cyan", "--method", "gray", l, r}, {"--", l, r}})
    EXPECT_TRUE(run_tool(args).out == original) << args[0];
}

TEST(options, can_stand_anywhere_and_double_dash_ends_them) {
  scratch_dir dir;
  test_image picture = sample_picture(8, 2, 255, false);
  const std::string left = dir.write("left", encode_pnm(picture, '6'));
  // This file holds the same picture as left, so a run that reads it in place of left must print
  // the same bytes.
  const std::string dash_named = dir.write("-x", encode_pnm(picture, '6'));
  const std::string before = run_tool({"--swap", "--method=color", left, left, "2"}).out;
  ASSERT_FALSE(before.empty());
  // Here the options stand between and after the file names, and --method takes its value from the
  // next argument.
  EXPECT_TRUE(run_tool({left, "--method", "color", left, "--swap", "2"}).out == before);
  // After --, "-x" is a file name. It is given relative to the directory.
  const std::filesystem::path here = std::filesystem::current_path();
  // The tool inherits the working directory, which is how a bare "-x" finds the file. The path in
  // left is used from here too, so it must not depend on the directory the test started in.
  std::filesystem::current_path(dir.path(""));
  process_result r = run_tool({"--swap", "--method=color", "--", "-x", left, "2"});
  // The directory belongs to the whole test process, so it is put back before any result is
  // checked and later tests resolve their paths as before.
  std::filesystem::current_path(here);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out == before);
}

TEST(options, that_are_bad_are_one_line_naming_the_problem) {
  scratch_dir dir;
  // This one picture serves as both views and, in the last case, as the matrix file. It is no
  // valid matrix, so that case also shows that the clash of options is reported before the matrix
  // is read.
  const std::string p = dir.write("p.ppm", encode_pnm(sample_picture(8, 2, 255, false), '6'));
  // A near miss such as --methd gets a suggestion, while --colour and -x get the hint about --
  // instead. An empty value (--method=) and a missing one (--glasses as the last argument) have
  // messages of their own.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--colour=red", p, p},
       "unknown option --colour (anaglyph --help lists every option; give -- before a file name "
       "that starts with -)"},
      {{"-x", p, p},
       "unknown option -x (anaglyph --help lists every option; give -- before a file name that "
       "starts with -)"},
      {{"--methd=dubois", p, p},
       "unknown option --methd: did you mean --method? (anaglyph --help lists every option)"},
      {{"--glases", "red-cyan", p, p},
       "unknown option --glases: did you mean --glasses? (anaglyph --help lists every option)"},
      {{"--align-each", p, p},
       "unknown option --align-each: did you mean --align=each? (anaglyph --help lists every "
       "option)"},
      {{"--method=grey", p, p},
       "unknown --method value 'grey' (allowed: gray, color, half-color, dubois, dubois-linear, "
       "least-squares or lab)"},
      {{"--glasses=red-blue", p, p},
       "unknown --glasses value 'red-blue' (allowed: red-cyan, green-magenta or amber-blue)"},
      {{"--method=", p, p},
       "option --method has an empty value (allowed: gray, color, half-color, dubois, "
       "dubois-linear, "
       "least-squares or lab)"},
      {{p, p, "--glasses"},
       "option --glasses needs a value (red-cyan, green-magenta or amber-blue)"},
      {{"--swap=yes", p, p}, "option --swap takes no value"},
      {{"--method=color", "--method=dubois", p, p},
       "option --method is given twice with different values ('color' and 'dubois')"},
      {{"--matrix", dir.path("none"), p, p},
       "cannot open matrix file " + dir.path("none") + ": No such file or directory"},
      {{"--matrix", p, "--method=dubois", p, p},
       "options --matrix and --method cannot be given together: --matrix is a method of its own"},
  };
  for (const auto& c : cases) expect_refused(c.args, c.message);
  // The same value twice is no conflict.
  EXPECT_EQ(run_tool({"--method=color", "--method", "color", p, p, "0"}).exit_status, 0);
}

TEST(options, help_lists_every_option_wherever_it_is_given) {
  // In the last list "a" and "b" are files this test never creates, so help has to be answered
  // before any input is opened.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--method=dubois", "--help", "a", "b"}}) {
    process_result r = run_tool(args);
    EXPECT_EQ(r.exit_status, 0) << args[0];
    EXPECT_EQ(r.err, "");
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the usage line comes first.
    EXPECT_EQ(r.out.rfind("usage: anaglyph leftppmfile rightppmfile [horizontal_offset]\n", 0), 0u);
    for (const char* option : {"--glasses=", "--method=", "--swap", "--matrix=", "--help",
                               "--version", "--layout=", "--frames", "Examples: "})
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

TEST(matrix_file, equal_to_dubois_gives_the_dubois_anaglyph) {
  scratch_dir dir;
  const std::string l = SAMPLE_DIR "/left.ppm", r = SAMPLE_DIR "/right.ppm";
  // Decimal fractions that round to the published 1/65536 units.
  std::string text = "# Dubois, red-cyan\n";
  for (const auto& row : dubois.at("red-cyan").coefficients) {
    // std::to_string writes six decimals, an error of at most about 0.03 units. For example 29884
    // / 65536 is written as 0.455994, which times 65536 is 29884.02 and rounds back to 29884.
    for (long long c : row) text += std::to_string(static_cast<double>(c) / 65536.0) + " ";
    // The trailing comment checks that a # also ends a line that already holds numbers.
    text += "  # a row\n";
  }
  const std::string matrix = dir.write("dubois.txt", text);
  for (bool swap : {false, true}) {
    std::vector<std::string> with_matrix = {"--matrix=" + matrix, l, r, "12"};
    std::vector<std::string> with_dubois = {"--method=dubois", l, r, "12"};
    // The comma joins both calls into one statement, so the if governs the two of them and the
    // runs stay alike but for the method.
    if (swap) with_matrix.push_back("--swap"), with_dubois.push_back("--swap");
    process_result a = run_tool(with_matrix);
    ASSERT_EQ(a.exit_status, 0) << a.err;
    EXPECT_TRUE(a.out == run_tool(with_dubois).out) << "swap " << swap;
  }
}

TEST(matrix_file, that_is_malformed_is_refused_with_its_line) {
  scratch_dir dir;
  const std::string p = dir.write("p.ppm", encode_pnm(sample_picture(8, 2, 255, false), '6'));
  const std::string row = "0 0 0 0 0 0\n";
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {row + row + "0 0 0 0 0\n", "17 numbers, but a matrix is 18 (3 rows of 6)"},
      {row + row + row + "1\n", "line 4: more than 18 numbers (a matrix is 3 rows of 6)"},
      {row + "0 0 zero 0 0 0\n" + row, "line 2: 'zero' is not a decimal number"},
      {row + row + "0 0 0 0 0 inf\n", "line 3: 'inf' is not a decimal number"},
      {row + row + "0 0 0 0 0 0x10\n", "line 3: '0x10' is not a decimal number"},
      {"# comment\n" + row + "16.5 0 0 0 0 0\n" + row, "line 3: 16.5 is outside -16..16"},
      {"", "0 numbers, but a matrix is 18 (3 rows of 6)"},
  };
  for (const auto& c : cases) {
    const std::string matrix = dir.write("matrix", c.text);
    process_result r = run_tool({"--matrix", matrix, p, p, "0"});
    EXPECT_EQ(r.exit_status, 1) << c.reason;
    // Nothing may reach standard output before the matrix has been accepted.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "anaglyph: matrix file " + matrix + ": " + c.reason + "\n");
  }
  // The limits themselves are accepted: -16 and 16, with exponents.
  const std::string edge = dir.write("edge", "-16 1.6e1 0 0 0 0\n" + row + row);
  EXPECT_EQ(run_tool({"--matrix", edge, p, p, "0"}).exit_status, 0);
}

TEST(matrix_file, numbers_are_read_whole_however_long) {
  scratch_dir dir;
  const std::string l = SAMPLE_DIR "/left.ppm", r = SAMPLE_DIR "/right.ppm";
  // Seventy zeros make a number longer than forty characters, the length at which the message
  // further down cuts it off.
  const std::string zeros(70, '0');
  // 1, 0.5 and 17 written with seventy more digits than they need.
  const std::string long_ones =
      zeros + "1 0 0 0 0 0\n0 0 0 0 0.5" + zeros + " 0\n0 0 0 0 0 " + zeros + "1." + zeros + "\n";
  const std::string short_ones = "1 0 0 0 0 0\n0 0 0 0 0.5 0\n0 0 0 0 0 1\n";
  const process_result long_run = run_tool({"--matrix", dir.write("long", long_ones), l, r, "0"});
  ASSERT_EQ(long_run.exit_status, 0) << long_run.err;
  EXPECT_TRUE(long_run.out ==
              run_tool({"--matrix", dir.write("short", short_ones), l, r, "0"}).out);
  // 17 followed by seventy zeros must be refused for its size, not cut to a shorter number that
  // might pass. The message quotes its first 40 characters, the 17 and 38 zeros, and then three
  // dots.
  const std::string too_large = "1 0 0 0 0 0\n0 0 0 0 0 0\n0 0 0 0 0 17" + zeros + "\n";
  const std::string file = dir.write("large", too_large);
  const process_result refused = run_tool({"--matrix", file, l, r, "0"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "anaglyph: matrix file " + file + ": line 3: 17" + zeros.substr(0, 38) +
                             "... is outside -16..16\n");
}

}  // namespace
