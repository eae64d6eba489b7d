// Malformed input: each is one report line naming the file and the problem,
// exit status 1, nothing on standard output.
#include <gtest/gtest.h>

#include "process.h"

namespace {

using namespace std::string_literals;

// Each case's bytes are written to a scratch file, and the probe reads that file once in each of
// its two copy modes. Exit status, standard output and the report are then checked after each run.
// The text of the expected message also decides which check standard output gets, so wording and
// behaviour are tied together. Faults that lie in the path rather than in the bytes have tests of
// their own below, since they need no prepared contents.
struct bad_input {
  // Serves both as the scratch file's name and as the test's suffix, so it must be unique in the
  // table and hold only letters, digits and underscores.
  const char* name;
  // A std::string, because several inputs contain zero bytes. The s suffix on the literals keeps
  // their full length, where a plain char pointer would end at the first zero.
  std::string bytes;
  const char* message;  // expected after "corvane_probe: FILE"
};

// The probe writes its output header once the input header has been read, so
// standard output must stay empty exactly when the input header was refused.
bool is_header_error(const std::string& message) {
  // Raster reports carry the phrase " in row " and header reports do not: "file ends in row 2 of
  // 2" gives false, "maxval 0 is out of range 1..65535" gives true. A new raster message without
  // that phrase would be taken for a header error and wrongly expect empty output.
  return message.find(" in row ") == std::string::npos;
}

class rejected : public ::testing::TestWithParam<bad_input> {};

// Read as pixel rows and as packed rows, with the same reports.
TEST_P(rejected, with_one_clear_line) {
  const bad_input& c = GetParam();
  scratch_dir dir;
  std::string path = dir.write(c.name, c.bytes);
  for (const char* mode : {"copy", "copy-packed"}) {
    process_result r = run_process(CORVANE_PROBE, {mode, path});
    EXPECT_EQ(r.exit_status, 1) << mode;
    // For a raster fault only the start of the output is checked, as rows before the fault may
    // follow it. The start is "P6" even for PBM and PGM inputs. rfind from position 0 can match
    // only at the very beginning.
    if (is_header_error(c.message))
      EXPECT_EQ(r.out, "") << mode;
    else
      EXPECT_EQ(r.out.rfind("P6\n", 0), 0u) << mode;
    // Compared whole, so a second line, a missing newline or any change of wording fails.
    EXPECT_EQ(r.err, "corvane_probe: " + path + c.message + "\n") << mode;
  }
}

// Many inputs sit just past a limit. In truncated_row a row is 2 * 3 = 6 bytes, so 7 bytes leave 1
// in row 2 and 5 missing; in truncated_pbm 9 pixels pack into 2 bytes, so 3 bytes leave row 2 one
// short. The height 18446744073709551617 is 2^64 + 1 and would pass as 1 if it wrapped; likewise
// 4294967296 is 2^32 and would become 0 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    inputs, rejected,
    ::testing::Values(
        bad_input{"empty", ""s, ": empty file (expected a PBM, PGM or PPM header)"},
        bad_input{"bad_magic", "P7 1 1 255\n"s,
                  ": not a PBM, PGM, PPM, JPEG or PNG file (bad magic number)"},
        bad_input{"png_magic", "\x89PNG\r\n"s, ": bad PNG: damaged signature"},
        bad_input{"zero_maxval", "P5 1 1 0\n\x00"s, ": maxval 0 is out of range 1..65535"},
        bad_input{"huge_maxval", "P5 1 1 65536\n\x00\x00"s,
                  ": maxval 65536 is out of range 1..65535"},
        bad_input{"overflowing_width", "P5 2147483648 1 255\n"s,
                  ": width 2147483648 is out of range 0..2147483647"},
        bad_input{"wrapping_height", "P5 1 18446744073709551617 255\n"s,
                  ": height 18446744073709551617 is out of range 0..2147483647"},
        bad_input{"endless_width", "P5 " + std::string(40, '9') + " 1 255\n",
                  ": width 999999999999999999999999... is out of range 0..2147483647"},
        bad_input{"header_truncated", "P6 3 2"s,
                  ": file ends inside the header (expected the maxval)"},
        bad_input{"header_truncated_in_comment", "P3 3 # no end"s,
                  ": file ends inside the header (expected the height)"},
        bad_input{"letter_in_header", "P2 3 x 255\n"s,
                  ": bad header: expected the height, found 'x'"},
        bad_input{"negative_width", "P2 -3 1 255\n"s,
                  ": bad header: expected the width, found '-'"},
        bad_input{"raw_without_separator", "P5 1 1 255"s,
                  ": bad header: expected one whitespace "
                  "character after the maxval"},
        bad_input{"truncated_row", "P6 2 2 255\n\x01\x02\x03\x04\x05\x06\x07"s,
                  ": file ends in row 2 of 2 (expected 5 more bytes of raster)"},
        bad_input{"truncated_16_bit_sample", "P5 1 1 65535\n\x01"s,
                  ": file ends in row 1 of 1 (expected 1 more byte of raster)"},
        bad_input{"truncated_pbm", "P4 9 2\n\x00\x00\x00"s,
                  ": file ends in row 2 of 2 (expected 1 more byte of raster)"},
        bad_input{"truncated_plain", "P3 1 2 255\n1 2 3 4 5"s,
                  ": file ends in row 2 of 2 (expected another decimal sample)"},
        bad_input{"truncated_plain_pbm", "P1 2 2 0 1 1"s,
                  ": file ends in row 2 of 2 (expected another pixel, 0 or 1)"},
        bad_input{"raw_sample_above_maxval", "P5 2 1 100\n\x64\x65"s,
                  ": sample value 101 in row 1 exceeds maxval 100"},
        bad_input{"raw_ppm_above_maxval", "P6 1 2 7\n\x07\x07\x07\x01\x08\x02"s,
                  ": sample value 8 in row 2 exceeds maxval 7"},
        bad_input{"raw_16_bit_above_maxval", "P6 1 1 1000\n\x03\xE8\x03\xE9\x00\x00"s,
                  ": sample value 1001 in row 1 exceeds maxval 1000"},
        bad_input{"plain_sample_above_maxval", "P2 2 1 255 255 256"s,
                  ": sample value 256 in row 1 exceeds maxval 255"},
        bad_input{"plain_sample_too_long", "P2 1 1 255 99999999999999999999"s,
                  ": sample value above 4294967295 in row 1 exceeds maxval 255"},
        // The same three faults with text after them, where samples are
        // parsed without a bound check per digit.
        bad_input{"plain_sample_above_maxval_mid_row", "P2 4 1 255 255 256 1 2       "s,
                  ": sample value 256 in row 1 exceeds maxval 255"},
        bad_input{"plain_six_digits_above_maxval_mid_row", "P3 2 2 65535 1 2 3 4 5 6 7 999999 9 "s,
                  ": sample value 999999 in row 2 exceeds maxval 65535"},
        bad_input{"plain_sample_too_long_mid_row", "P2 2 1 255 4294967296 1           "s,
                  ": sample value above 4294967295 in row 1 exceeds maxval 255"},
        bad_input{"garbage_mid_plain_row", "P3 2 1 255 1 2 3 4x5 6            "s,
                  ": unexpected 'x' in row 1 (a plain raster holds only decimal samples and "
                  "whitespace)"},
        bad_input{"garbage_in_plain_raster", "P3 1 1 255 1 2 x"s,
                  ": unexpected 'x' in row 1 (a plain raster holds only decimal samples and "
                  "whitespace)"},
        bad_input{"comment_in_plain_raster", "P2 2 1 255 1 #2\n"s,
                  ": unexpected '#' in row 1 (a plain raster holds only decimal samples and "
                  "whitespace)"},
        bad_input{"digit_two_in_plain_pbm", "P1 3 1 012"s,
                  ": unexpected '2' in row 1 (a plain raster holds only 0, 1 and whitespace)"},
        bad_input{"control_byte_in_plain_raster", "P2 1 1 255 \x01"s,
                  ": unexpected byte 0x01 in row 1 (a plain raster holds only decimal samples "
                  "and whitespace)"}),
    [](const ::testing::TestParamInfo<bad_input>& info) { return std::string(info.param.name); });

// These tests need a suite name other than "rejected", because GoogleTest does not allow TEST and
// TEST_P to share one suite.
TEST(rejected_file, that_does_not_exist_names_it_and_the_reason) {
  process_result r = run_process(CORVANE_PROBE, {"copy", "/nonexistent/left.ppm"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  // Here the path follows the verb, while faults in the contents put the path first.
  EXPECT_EQ(r.err, "corvane_probe: cannot open /nonexistent/left.ppm: No such file or directory\n");
}

// POSIX lets a directory be opened for reading, so a successful open does not rule one out; the
// report says "cannot read", not "cannot open".
TEST(rejected_file, that_is_a_directory) {
  scratch_dir dir;
  process_result r = run_process(CORVANE_PROBE, {"copy", dir.path("")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "corvane_probe: cannot read " + dir.path("") + ": it is a directory\n");
}

TEST(rejected_file, name_with_a_newline_stays_on_one_line) {
  process_result r = run_process(CORVANE_PROBE, {"copy", "no\nsuch"});
  EXPECT_EQ(r.exit_status, 1);
  // The newline is shown as '?', which keeps the rule of one line per report even for such a name.
  EXPECT_EQ(r.err, "corvane_probe: cannot open no?such: No such file or directory\n");
}

}  // namespace
