// Writing, and the reports and exits of the library as a process sees them.
#include <gtest/gtest.h>

#include <sstream>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"

namespace {

// One output form to check. expected_header is the complete header text: it must open the output,
// and its length enters the size check for raw output. Cases that give no width use 37.
struct round_trip_case {
  const char* name;
  unsigned maxval;
  bool plain;
  const char* expected_header;
  int width = 37;  // 50000 makes a row longer than any stream buffer
};

class round_trip : public ::testing::TestWithParam<round_trip_case> {};

// Through pixel rows and through packed rows (8-bit images), the same.
TEST_P(round_trip, gives_back_the_pixels) {
  const round_trip_case& c = GetParam();
  test_image picture = sample_picture(c.width, 5, c.maxval, false);
  scratch_dir dir;
  // The input is raw P6 even for the plain cases; the plain flag changes only what the probe
  // writes.
  const std::string in = dir.write("in.ppm", encode_pnm(picture, '6'));
  // The probe falls back to pixel rows when maxval is above 255, so the 16-bit cases take the same
  // path in both modes. The packed writer gets no plain argument, so there the choice made at
  // ppm_writeppminit has to carry through to the rows.
  for (const char* mode : {"copy", "copy-packed"}) {
    SCOPED_TRACE(mode);
    process_result r = run_process(CORVANE_PROBE, {mode, in, c.plain ? "plain" : "raw"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(r.out.rfind(c.expected_header, 0), 0u);

    test_image back = read_with_library(dir.write("out.ppm", r.out));
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, picture.height);
    EXPECT_EQ(back.maxval, picture.maxval);
    ASSERT_EQ(back.pixels.size(), picture.pixels.size());
    for (size_t i = 0; i < picture.pixels.size(); ++i)
      EXPECT_TRUE(back.pixels[i] == picture.pixels[i]) << "pixel " << i;

    if (c.plain) {
      // getline drops the newline, so the limit of 70 applies to the visible characters of a line.
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 70u) << line;
    } else {
      size_t bytes = c.maxval > 255 ? 6 : 3;
      // The 5 is the picture's height. For raw_8_bit this gives 12 + 37 * 5 * 3 = 567 bytes, so an
      // exact match also rules out padding between rows and bytes after the last one.
      EXPECT_EQ(r.out.size(), std::string(c.expected_header).size() + c.width * 5 * bytes);
    }
  }
}

// A row of 50000 pixels is 150000 bytes at 8 bits and 300000 at 16, so the wide cases must survive
// rows that arrive and leave in several pieces.
INSTANTIATE_TEST_SUITE_P(
    forms, round_trip,
    ::testing::Values(
        round_trip_case{"raw_8_bit", 255, false, "P6\n37 5\n255\n"},
        round_trip_case{"raw_16_bit", 65535, false, "P6\n37 5\n65535\n"},
        round_trip_case{"plain_8_bit", 255, true, "P3\n37 5\n255\n"},
        round_trip_case{"raw_maxval_7", 7, false, "P6\n37 5\n7\n"},
        round_trip_case{"plain_16_bit", 65535, true, "P3\n37 5\n65535\n"},
        round_trip_case{"raw_8_bit_wide_rows", 255, false, "P6\n50000 5\n255\n", 50000},
        round_trip_case{"raw_16_bit_wide_rows", 65535, false, "P6\n50000 5\n65535\n", 50000},
        round_trip_case{"plain_wide_rows", 999, true, "P3\n50000 5\n999\n", 50000}),
    [](const ::testing::TestParamInfo<round_trip_case>& info) {
      return std::string(info.param.name);
    });

TEST(writing, sixteen_bit_samples_go_most_significant_first) {
  scratch_dir dir;
  // 4660 is 0x1234 and 43981 is 0xABCD, so swapped bytes would show in both samples. The expected
  // string needs its length of 19 because the last sample, 1, begins with a zero byte.
  process_result r = run_process(
      CORVANE_PROBE, {"copy", dir.write("in.ppm", std::string("P3 1 1 65535 4660 43981 1\n"))});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("P6\n1 1\n65535\n\x12\x34\xAB\xCD\x00\x01", 19));
}

TEST(writing, plain_rows_break_lines_before_70_characters) {
  // 12 pixels of 65535 make 36 five-character samples: 11 fit in 70 characters.
  test_image picture{12, 1, 65535, std::vector<rgb_pixel>(12, rgb_pixel{65535, 65535, 65535})};
  scratch_dir dir;
  process_result r =
      run_process(CORVANE_PROBE, {"copy", dir.write("in.ppm", encode_pnm(picture, '6')), "plain"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string line;
  // Eleven samples and ten spaces make 65 characters, and a twelfth would make 71. As 11 is not a
  // multiple of 3, lines break inside a pixel; three full lines take 33 samples and leave 3 for
  // the last.
  for (int k = 0; k < 11; ++k) line += (k ? " " : "") + std::string("65535");
  EXPECT_EQ(r.out,
            "P3\n12 1\n65535\n" + line + "\n" + line + "\n" + line + "\n" + "65535 65535 65535\n");
}

TEST(writing, to_a_full_device_fails_with_status_1) {
  scratch_dir dir;
  test_image picture = sample_picture(3, 2, 255, false);
  process_options to_full;
  // On Linux /dev/full opens normally and fails writes with "No space left on device". The whole
  // image is only 29 bytes and may sit in a buffer until the stream is closed, so a failure at
  // that point has to count too.
  to_full.stdout_path = "/dev/full";
  process_result r =
      run_process(CORVANE_PROBE, {"copy", dir.write("in.ppm", encode_pnm(picture, '6'))}, to_full);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "corvane_probe: error writing standard output: No space left on device\n");
}

TEST(writing, fewer_rows_than_announced_is_not_a_success) {
  // The probe closes its output right after the first row, so the missing row has to be noticed
  // without another write call.
  process_result r = run_process(CORVANE_PROBE, {"write-short"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "corvane_probe: standard output: only 1 of the 2 rows announced were written\n");
}

TEST(writing, a_sample_above_maxval_is_refused_and_its_row_never_written) {
  process_result r = run_process(CORVANE_PROBE, {"write-above"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "corvane_probe: standard output: cannot write sample value 256 in row 2: it exceeds "
            "maxval 255\n");
  // The header and the first row still reach the output. The refused row begins with the valid
  // samples 1, 2, 3 and 4, and their absence shows that a row is checked before any of it is
  // written.
  EXPECT_EQ(r.out, std::string("P6\n3 2\n255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09"));
  // A byte cannot exceed 255, so the packed case lowers maxval to 100. The first row contains 100
  // itself, which is allowed; 101 in the second is not.
  r = run_process(CORVANE_PROBE, {"write-above-packed"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "corvane_probe: standard output: cannot write sample value 101 in row 2: it exceeds "
            "maxval 100\n");
  EXPECT_EQ(r.out, std::string("P6\n2 2\n100\n\x01\x02\x03\x64\x63\x62"));
}

TEST(reports, error_text_is_printed_as_given) {
  // The percent signs would be conversions if the text were used as a printf format, and %n would
  // even write to memory. They must come out unchanged.
  process_result r = run_process(CORVANE_PROBE, {"error", "100% sure: %s %d %n"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "corvane_probe: 100% sure: %s %d %n\n");
}

// The probe passes pm_usage only the part after its name; the library adds "usage: corvane_probe "
// and the newline. A change to the probe's usage text has to be repeated here.
const std::string probe_usage =
    "usage: corvane_probe copy[-packed] FILE [raw|plain] | error TEXT | alloc COUNT SIZE | "
    "write-short | write-above[-packed]\n";

TEST(reports, usage_goes_to_standard_error_with_status_1) {
  // The probe refuses bad use as a tool does: a missing or an extra argument.
  const std::vector<std::vector<std::string>> misuses = {
      {},        {"copy"},       {"copy", "a", "b"},   {"copy", "a", "raw", "c"},
      {"error"}, {"alloc", "1"}, {"write-short", "x"}, {"what"}};
  for (const auto& args : misuses) {
    process_result r = run_process(CORVANE_PROBE, args);
    // The first misuse has no arguments at all, so args[0] may be read only after the empty check.
    EXPECT_EQ(r.exit_status, 1) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, probe_usage);
  }
}

TEST(reports, help_prints_usage_on_standard_output_with_status_0) {
  for (const char* option : {"--help", "-h"}) {
    // The probe has no branch for help and hands its usage text over only in pm_usage, so the same
    // call must choose standard output and status 0 here, but standard error and status 1 for
    // misuse.
    process_result r = run_process(CORVANE_PROBE, {option});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, probe_usage);
  }
}

TEST(reports, version_names_program_and_version) {
  process_result r = run_process(CORVANE_PROBE, {"--version"});
  EXPECT_EQ(r.exit_status, 0);
  // PROJECT_VERSION is a string literal that joins its neighbours at compile time. The list of
  // formats is checked only at its start and its closing bracket, so it can grow without breaking
  // the test.
  EXPECT_EQ(r.out.rfind("corvane_probe " PROJECT_VERSION " (reads PBM, PGM", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), ")\n");
}

TEST(reports, help_to_a_full_device_is_not_a_success) {
  process_options to_full;
  to_full.stdout_path = "/dev/full";
  process_result r = run_process(CORVANE_PROBE, {"--help"}, to_full);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "corvane_probe: error writing standard output: No space left on device\n");
}

TEST(reports, help_is_only_an_option_when_alone) {
  scratch_dir dir;
  // After copy, --help is an ordinary operand, so the probe tries to open a file of that name.
  process_result r = run_process(CORVANE_PROBE, {"copy", "--help"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "corvane_probe: cannot open --help: No such file or directory\n");
}

TEST(allocation, gives_every_byte_asked_for_even_for_zero_elements) {
  for (const char* count : {"0", "1", "4096"}) {
    // The probe exits with 2 on a null pointer, so status 0 for count 0 means that a real pointer
    // came back. For 4096 it fills 4096 * 12 = 49152 bytes.
    process_result r = run_process(CORVANE_PROBE, {"alloc", count, "12"});
    EXPECT_EQ(r.exit_status, 0) << count << ": " << r.err;
  }
}

TEST(allocation, whose_size_overflows_is_out_of_memory) {
  // The product needs 94 bits and cannot fit a 64-bit size_t, so the overflow has to be found
  // before the multiplied size is used.
  process_result r = run_process(CORVANE_PROBE, {"alloc", "2147483647", "9223372036854775807"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "corvane_probe: out of memory: a row of 2147483647 elements of 9223372036854775807 "
            "bytes is too large\n");
}

}  // namespace
