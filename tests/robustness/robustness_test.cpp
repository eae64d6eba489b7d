// What a broken file, a strange path or a failing output does to the tool:
// always a clean report and a non-zero exit, never a crash, a hang or a
// success with output missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

// One line, or for a pair that does not match the line that says how and
// then the mismatch.
void expect_clean_failure(const process_result& r, const std::string& what) {
  EXPECT_FALSE(r.timed_out) << what;
  EXPECT_EQ(r.signal, 0) << what << ": " << r.err;
  EXPECT_EQ(r.exit_status, 1) << what;
  ASSERT_FALSE(r.err.empty()) << what;
  const std::string mismatch = "anaglyph: Pictures are not of same size and format\n";
  std::string last = r.err;
  if (r.err.size() > mismatch.size() && r.err.substr(r.err.size() - mismatch.size()) == mismatch) {
    const std::string first = r.err.substr(0, r.err.size() - mismatch.size());
    EXPECT_EQ(first.find('\n'), first.size() - 1) << what << ": " << r.err;
    EXPECT_NE(first.find(" is "), std::string::npos) << what << ": " << r.err;
    last = mismatch;
  }
  EXPECT_EQ(last.find('\n'), last.size() - 1) << what << ": not one line: " << r.err;
  EXPECT_EQ(r.err.rfind("anaglyph: ", 0), 0u) << what << ": " << r.err;
}

struct form {
  char magic;
  unsigned maxval;
};

class every_truncation : public ::testing::TestWithParam<form> {};

TEST_P(every_truncation, fails_cleanly_unless_the_prefix_is_a_whole_image) {
  const form f = GetParam();
  const bool bitmap = f.magic == '1' || f.magic == '4';
  const bool plain = f.magic <= '3';
  test_image picture =
      sample_picture(5, 3, bitmap ? 1 : f.maxval, f.magic != '3' && f.magic != '6');
  const std::string whole = encode_pnm(picture, f.magic);
  // The header is two lines (PBM) or three; a plain header is complete once
  // its last number is, a raw one only with the whitespace after it.
  size_t header_end = 0;
  for (int line = 0; line < (bitmap ? 2 : 3); ++line) header_end = whole.find('\n', header_end) + 1;
  const size_t header_size = plain ? header_end - 1 : header_end;
  // A plain file cut after its last sample has begun still holds every sample.
  size_t last_start = whole.find_last_not_of(" \n");
  while (plain && !bitmap && whole[last_start - 1] >= '0' && whole[last_start - 1] <= '9')
    --last_start;

  scratch_dir dir;
  const std::string right = dir.write("right", whole);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string what = std::string("P") + f.magic + " cut at " + std::to_string(cut);
    const std::string left = dir.write("left", whole.substr(0, cut));
    process_result r = run_tool({left, right, "2"});
    if (plain && cut > last_start) {
      EXPECT_EQ(r.exit_status, 0) << what << ": " << r.err;
      continue;
    }
    expect_clean_failure(r, what);
    if (cut < header_size)
      EXPECT_EQ(r.out, "") << what;
    else
      EXPECT_EQ(r.out.rfind("P6\n5 3\n", 0), 0u) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(forms, every_truncation,
                         ::testing::Values(form{'1', 1}, form{'2', 255}, form{'3', 255},
                                           form{'4', 1}, form{'5', 255}, form{'6', 255},
                                           form{'5', 65535}, form{'6', 65535}, form{'3', 65535}),
                         [](const ::testing::TestParamInfo<form>& info) {
                           return std::string("P") + info.param.magic + "_maxval_" +
                                  std::to_string(info.param.maxval);
                         });

// Mixed rows are read on a thread of their own when the run has workers:
// a fault in the middle of a view is reported as it is on one thread, and
// the rows written before it are the same rows (fewer, perhaps: the batches
// in flight are not written).
TEST(mixed_rows_read_ahead, that_fail_midway_are_reported_as_on_one_thread) {
  scratch_dir dir;
  test_image left = sample_picture(40, 100, 100, false);
  test_image right = sample_picture(40, 100, 100, false);
  std::reverse(right.pixels.begin(), right.pixels.end());
  const std::string l = dir.write("l.ppm", encode_pnm(left, '6'));
  const std::string whole = encode_pnm(right, '6');
  const size_t header = whole.size() - 40 * 100 * 3;
  std::vector<std::pair<std::string, std::string>> rights;
  for (int row : {0, 33, 70, 99})
    rights.emplace_back("cut in row " + std::to_string(row + 1),
                        whole.substr(0, header + (static_cast<size_t>(row) * 40 + 17) * 3));
  std::string above = whole;
  above[header + (70 * 40 + 5) * 3 + 1] = static_cast<char>(101);
  rights.emplace_back("a sample above maxval in row 71", above);
  for (const auto& [what, bytes] : rights) {
    const std::string r = dir.write("r.ppm", bytes);
    for (const char* vertical : {"--vertical=0", "--vertical=-3", "--vertical=45"}) {
      process_result one = run_tool({"--method=dubois", vertical, "--threads=1", l, r, "0"});
      process_result many = run_tool({"--method=dubois", vertical, "--threads=5", l, r, "0"});
      expect_clean_failure(one, what);
      EXPECT_EQ(many.exit_status, one.exit_status) << what << " " << vertical;
      EXPECT_EQ(many.err, one.err) << what << " " << vertical;
      ASSERT_LE(many.out.size(), one.out.size()) << what << " " << vertical;
      EXPECT_EQ(one.out.compare(0, many.out.size(), many.out), 0) << what << " " << vertical;
    }
  }
}

// The measuring pass reads two 8-bit files at once: by pieces on the
// workers, or each on a thread of its own. A fault in either (a file cut
// short, a sample above maxval) is reported as on one thread, where each
// row's left view is read before its right one.
TEST(measuring_two_files_at_once, reports_the_first_fault_as_on_one_thread) {
  scratch_dir dir;
  const int width = 48, height = 90;
  for (const auto& [magic, maxval] :
       {std::pair{'6', 255u}, std::pair{'6', 100u}, std::pair{'5', 255u}, std::pair{'5', 200u}}) {
    test_image left = sample_picture(width, height, maxval, magic == '5');
    test_image right = sample_picture(width, height, maxval, magic == '5');
    std::reverse(right.pixels.begin(), right.pixels.end());
    const std::string whole_left = encode_pnm(left, magic), whole_right = encode_pnm(right, magic);
    const size_t pixel_bytes = magic == '6' ? 3 : 1;
    const size_t header = whole_left.size() - width * height * pixel_bytes;
    // A fault in the row (-1: none): cut there, or with a sample above
    // maxval where maxval leaves room for one.
    const auto fault_in_row = [&](const std::string& whole, int row) {
      if (row < 0) return whole;
      const size_t at = header + (static_cast<size_t>(row) * width + 7) * pixel_bytes;
      if (maxval == 255) return whole.substr(0, at);
      std::string above = whole;
      above[at] = static_cast<char>(maxval + 1);
      return above;
    };
    for (const auto& [left_row, right_row] :
         {std::pair{30, -1}, std::pair{-1, 30}, std::pair{60, 30}, std::pair{30, 60},
          std::pair{30, 30}, std::pair{0, 0}, std::pair{89, -1}}) {
      const std::string what = std::string("P") + magic + " maxval " + std::to_string(maxval) +
                               ": left's fault in row " + std::to_string(left_row) +
                               ", right's in " + std::to_string(right_row);
      const std::string l = dir.write("l.ppm", fault_in_row(whole_left, left_row));
      const std::string r = dir.write("r.ppm", fault_in_row(whole_right, right_row));
      process_result one = run_tool({"--measure", "--threads=1", l, r});
      expect_clean_failure(one, what);
      EXPECT_NE(one.err.find(left_row >= 0 && (right_row < 0 || right_row >= left_row) ? "l.ppm"
                                                                                       : "r.ppm"),
                std::string::npos)
          << what << ": " << one.err;
      for (const char* threads : {"--threads=2", "--threads=7"}) {
        process_result many = run_tool({"--measure", threads, l, r});
        EXPECT_EQ(many.exit_status, one.exit_status) << what << threads;
        EXPECT_EQ(many.err, one.err) << what << threads;
        EXPECT_EQ(many.out, "") << what << threads;
      }
      // Standard input is not read by position: its reading thread.
      process_options piped;
      piped.stdin_path = r;
      process_result from_stdin = run_tool({"--measure", "--threads=3", l, "-"}, piped);
      std::string named = one.err;
      if (const size_t at = named.find(r); at != std::string::npos)
        named.replace(at, r.size(), "standard input");
      EXPECT_EQ(from_stdin.exit_status, one.exit_status) << what;
      EXPECT_EQ(from_stdin.err, named) << what;
    }
  }
}

TEST(output, to_a_full_device_fails) {
  process_options to_full;
  to_full.stdout_path = "/dev/full";
  process_result r = run_tool({SAMPLE_DIR "/left.ppm", SAMPLE_DIR "/right.ppm"}, to_full);
  expect_clean_failure(r, "/dev/full");
  EXPECT_EQ(r.err, "anaglyph: error writing standard output: No space left on device\n");
}

TEST(output, to_a_pipe_closed_early_ends_the_run_by_sigpipe) {
  // A filter whose reader went away dies of SIGPIPE, as Unix filters do.
  process_options closed;
  closed.close_stdout_early = true;
  process_result r = run_tool({SAMPLE_DIR "/left.ppm", SAMPLE_DIR "/right.ppm"}, closed);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, SIGPIPE) << r.err;
}

TEST(standard_streams, that_are_closed_never_stand_for_another_file) {
  // With descriptor 0 closed, the right file would be opened as descriptor 0
  // and read twice; with descriptor 1 closed, an input would be the output.
  const std::string right = SAMPLE_DIR "/right.ppm";
  process_options no_stdin;
  no_stdin.close_stdin = true;
  process_result r = run_tool({"-", right}, no_stdin);
  expect_clean_failure(r, "closed standard input");
  EXPECT_EQ(r.err, "anaglyph: standard input: empty file (expected a PBM, PGM or PPM header)\n");

  process_options no_stdout;
  no_stdout.close_stdout = true;
  r = run_tool({SAMPLE_DIR "/left.ppm", right}, no_stdout);
  expect_clean_failure(r, "closed standard output");
  EXPECT_EQ(r.err, "anaglyph: error writing standard output: Bad file descriptor\n");
}

TEST(standard_streams, through_slow_and_non_blocking_pipes_give_the_same_picture) {
  const std::string left = SAMPLE_DIR "/left.ppm", right = SAMPLE_DIR "/right.ppm";
  const std::string direct = run_tool({left, right}).out;
  ASSERT_FALSE(direct.empty());
  // A producer that gives a few bytes at a time, a consumer that takes its
  // time, and both pipes left non-blocking, as some programs leave them.
  process_options slow;
  slow.stdin_through_pipe = slow.stdout_through_pipe = true;
  slow.stdin_data = read_file(left);
  slow.stdin_piece = 50000;
  slow.stdin_pause_ms = 5;
  slow.stdout_piece = 20000;
  slow.stdout_pause_ms = 2;
  for (bool nonblocking : {false, true}) {
    slow.nonblocking_pipes = nonblocking;
    process_result r = run_tool({"-", right}, slow);
    EXPECT_EQ(r.exit_status, 0) << "non-blocking " << nonblocking << ": " << r.err;
    EXPECT_TRUE(r.out == direct) << "non-blocking " << nonblocking;
  }
}

TEST(standard_streams, short_reads_of_a_few_bytes_are_read_on) {
  // Pieces smaller than one 16-bit pixel: every read returns less than asked.
  scratch_dir dir;
  const std::string left = dir.path("left.ppm"), right = dir.path("right.ppm");
  ASSERT_EQ(
      run_process(MAKE_STEREO_PAIR, {"--width", "9", "--height", "4", "--depth", "16", left, right})
          .exit_status,
      0);
  const std::string direct = run_tool({left, right, "3"}).out;
  process_options trickle;
  trickle.stdin_through_pipe = true;
  trickle.stdin_data = read_file(right);
  trickle.stdin_piece = 5;
  trickle.stdin_pause_ms = 1;
  process_result r = run_tool({left, "-", "3"}, trickle);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out == direct);
}

TEST(input, that_is_not_a_regular_readable_file_is_reported) {
  scratch_dir dir;
  std::string good = dir.write("good", "P5 2 1 255\n\x01\x02");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.path(""), "anaglyph: cannot read " + dir.path("") + ": it is a directory\n"},
      {"/proc/self/mem", "anaglyph: error reading /proc/self/mem: Input/output error\n"},
      {dir.write("empty", ""),
       "anaglyph: " + dir.path("empty") + ": empty file (expected a PBM, PGM or PPM header)\n"},
  };
  for (const auto& c : cases) {
    process_result r = run_tool({c.path, good});
    expect_clean_failure(r, c.path);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(input, without_read_permission_is_reported) {
  scratch_dir dir;
  std::string locked = dir.write("locked", "P5 1 1 255\n\x01");
  ::chmod(locked.c_str(), 0);
  ::chmod(dir.path("").c_str(), 0755);
  // Root reads every file: it is tried as another user.
  process_options other_user;
  if (::geteuid() == 0) other_user.user_id = 65534;
  process_result r = run_tool({locked, locked}, other_user);
  expect_clean_failure(r, "locked");
  EXPECT_EQ(r.err, "anaglyph: cannot open " + locked + ": Permission denied\n");
}

TEST(input, of_random_bytes_is_reported) {
  std::mt19937 random(20261218);
  scratch_dir dir;
  std::string good = dir.write("good", "P6 1 1 255\n\x01\x02\x03");
  for (int k = 0; k < 20; ++k) {
    std::string bytes(1 + random() % 300, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    // (Built by insert: GCC 12 warns wrongly about "P" + string here.)
    if (k % 2 == 1) bytes.insert(0, {'P', static_cast<char>('1' + k % 6)});
    process_result r = run_tool({dir.write("random", bytes), good});
    expect_clean_failure(r, "random input " + std::to_string(k));
    EXPECT_EQ(r.out, "");
  }
}

// A small file that claims a huge picture is refused before its rows are
// asked of the system: what the run takes stays far below the limit.
TEST(input, claiming_a_huge_picture_with_a_tiny_body_is_refused_before_its_rows) {
  scratch_dir dir;
  for (const char* header : {"P6 2147483647 2147483647 255\n", "P4 2147483647 2147483647\n",
                             "P3 1000000000 2147483647 65535\n", "P6\n1000000000 1\n255\n"}) {
    const bool plain = header[1] == '3';
    std::string huge = dir.write("huge", std::string(header) + (plain ? "1 2 3" : "\x01\x02\x03"));
    process_result r = run_tool({huge, huge, "0"});
    expect_clean_failure(r, header);
    EXPECT_NE(r.err.find("would take the run past its memory limit of 1024 MiB: "
                         "--memory-limit=SIZE raises it"),
              std::string::npos)
        << r.err;
    EXPECT_LT(r.peak_memory_kb, 64 * 1024) << header;
  }
}

TEST(input, of_width_zero_and_a_huge_height_is_done_at_once) {
  // Found by fuzzing: each of two billion empty rows used to be read in turn.
  scratch_dir dir;
  std::string empty = dir.write("zero_width_huge_height", "P1\n0 2147483647\n");
  process_result r = run_tool({empty, empty, "0"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "P6\n0 2147483647\n1\n");
}

TEST(input, whose_rows_cannot_be_allocated_leaves_standard_output_empty) {
  // The rows are allocated before the header is written. Under the
  // sanitizers the allocation cap refuses them; elsewhere an address-space
  // limit does.
  scratch_dir dir;
  const std::string wide = dir.write("wide", "P6 2147483647 1 255\n\x01\x02\x03");
  process_options limited;
#ifndef ANAGLYPH_SANITIZED
  limited.memory_limit_mb = 1024;
#endif
  process_result r = run_tool({wide, wide, "0"}, limited);
  expect_clean_failure(r, "rows too large");
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace

namespace {

TEST(shifts, at_the_limits_of_int_are_defined_behaviour) {
  // Found by the undefined-behaviour sanitizer: a vertical shift of the
  // whole height overflowed the row delay, and an offset of INT_MIN was
  // negated for a picture with no rows.
  scratch_dir dir;
  const std::string tall = dir.write("tall", "P5 1 2147483647 255\n\x07");
  process_result r = run_tool({"--vertical=2147483647", tall, tall, "0"});
  expect_clean_failure(r, "vertical INT_MAX");
  EXPECT_EQ(r.err, "anaglyph: " + tall +
                       ": file ends in row 2 of 2147483647 (expected 1 more byte of raster)\n");
  EXPECT_EQ(r.out.rfind("P6\n1 2147483647\n255\n", 0), 0u);
  const std::string empty = dir.write("empty", "P5 0 0 255\n");
  for (const char* offset : {"-2147483648", "2147483647"}) {
    r = run_tool({empty, empty, offset});
    EXPECT_EQ(r.exit_status, 0) << offset << ": " << r.err;
    EXPECT_EQ(r.out, "P6\n0 0\n255\n");
  }
  // A shift of the whole height leaves the views apart: each row has one.
  const std::string small = dir.write("small", encode_pnm(sample_picture(3, 2, 255, false), '6'));
  for (const char* vertical : {"--vertical=2", "--vertical=-2"}) {
    r = run_tool({vertical, small, small, "0"});
    EXPECT_EQ(r.exit_status, 0) << vertical << ": " << r.err;
    r = run_tool({vertical, "--crop", small, small, "0"});
    EXPECT_EQ(r.exit_status, 0) << vertical << ": " << r.err;
    EXPECT_EQ(r.out, "P6\n3 0\n255\n");
  }
}

TEST(frames, that_grow_one_column_at_a_time_keep_memory_flat) {
#ifdef ANAGLYPH_SANITIZED
  GTEST_SKIP() << "an address-space limit does not hold under the sanitizers";
#endif
  // 3000 frames of 1..3000 columns: rows kept for every size would take
  // about 200 MB; the rows of the widest alone take a few KiB.
  scratch_dir dir;
  std::string stream;
  for (int width = 1; width <= 3000; ++width) {
    stream += "P5 " + std::to_string(width) + " 1 255\n";
    for (int x = 0; x < width; ++x) stream += static_cast<char>(x * 7);
  }
  const std::string frames = dir.write("frames.pgm", stream);
  process_options limited;
  limited.memory_limit_mb = 100;
  for (const char* method : {"--method=gray", "--method=color"}) {
    process_result r = run_tool({"--frames", method, frames, frames, "0"}, limited);
    EXPECT_EQ(r.exit_status, 0) << method << ": " << r.err;
    EXPECT_EQ(r.out.size(), 13545393u) << method;
  }
}

TEST(measure, of_a_tall_narrow_pair_is_a_pass_over_it) {
  // 16 x 200000: the vertical search tried every shift at full length and
  // took most of a minute.
  scratch_dir dir;
  const std::string left = dir.path("l"), right = dir.path("r");
  ASSERT_EQ(run_process(MAKE_STEREO_PAIR,
                        {"--width", "16", "--height", "200000", "--format", "pgm", left, right})
                .exit_status,
            0);
  process_options bounded;
  bounded.timeout_seconds = 30;
  process_result r = run_tool({"--measure", left, right}, bounded);
  EXPECT_FALSE(r.timed_out);
  // Too narrow to match blocks in: refused, in one line.
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.err.find("cannot align the views"), 10u) << r.err;
}

TEST(input, held_whole_above_the_memory_limit_is_refused_with_its_size) {
  // A small file can claim an interlaced picture of 40000 x 40000: decoded
  // whole it would take 4.5 GiB.
  scratch_dir dir;
  const std::string huge = dir.path("huge.png");
  ASSERT_EQ(run_process("/usr/bin/python3",
                        {TESTS_DIR "/camera_helper.py", "damaged-png", "huge-interlaced", huge})
                .exit_status,
            0);
  NEED_FORMAT("PNG");
  process_result r = run_tool({huge, huge, "0"});
  expect_clean_failure(r, "huge interlaced");
  EXPECT_EQ(r.err, "anaglyph: " + huge +
                       ": an interlaced PNG is decoded whole, and this one needs 4578 MiB, more "
                       "than the limit of 1024 MiB: --memory-limit=SIZE raises it\n");
  r = run_tool({"--memory-limit=100M", huge, huge, "0"});
  EXPECT_NE(r.err.find("more than the limit of 100 MiB"), std::string::npos) << r.err;
  for (const char* bad : {"--memory-limit=0", "--memory-limit=12x", "--memory-limit=512k",
                          "--memory-limit=17179869185G", "--memory-limit=18446744073709551617k"}) {
    r = run_tool({bad, huge, huge, "0"});
    expect_clean_failure(r, bad);
    EXPECT_NE(r.err.find("bad --memory-limit value"), std::string::npos) << r.err;
  }
}

// The rows a vertical shift holds back are counted in the memory limit,
// and their count cannot overflow.
TEST(shifts, that_hold_back_more_rows_than_the_memory_limit_are_refused_before_output) {
  scratch_dir dir;
  const std::string tall = dir.write("tall", "P6 1 2147483647 255\n\x07\x07\x07");
  for (const char* method : {"--method=color", "--method=gray"}) {
    process_result r = run_tool({method, "--vertical=2147483600", tall, tall, "0"});
    expect_clean_failure(r, method);
    EXPECT_EQ(r.out, "") << method;
    EXPECT_NE(r.err.find("a vertical shift of 2147483600 rows holds that many rows of the views"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("more than the limit of 1024 MiB: --memory-limit=SIZE raises it"),
              std::string::npos)
        << r.err;
  }
}

// What is not a regular file is copied to be read twice; the copy is
// bounded by the memory limit, and nothing is copied of what is no picture.
TEST(input, that_is_endless_is_refused_before_it_fills_the_disk) {
  process_options zeros;
  zeros.stdin_path = "/dev/zero";
  zeros.timeout_seconds = 20;
  process_result r = run_tool({"--layout=mpo", "-"}, zeros);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "anaglyph: standard input: not a PBM, PGM, PPM, JPEG or PNG picture (it starts with "
            "byte 0x00)\n");
  const std::string limit_line =
      "anaglyph: standard input is not a regular file, and a copy of more than 1 MiB of it would "
      "have to be kept: give a file, or raise --memory-limit=SIZE\n";
  process_options long_jpeg;
  long_jpeg.stdin_through_pipe = true;
  long_jpeg.stdin_data = std::string("\xff\xd8") + std::string(3 << 20, '\0');
  r = run_tool({"--memory-limit=1M", "--layout=mpo", "-"}, long_jpeg);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, limit_line);
  // The measuring pass copies the first frame as it reads it.
  scratch_dir dir;
  const std::string big = dir.write("big.ppm", "P6 2000 2000 255\n" + std::string(12000000, 'x'));
  process_options long_frame;
  long_frame.stdin_through_pipe = true;
  long_frame.stdin_data = read_file(big);
  // (Its own rows count against the limit too: it is given room for them.)
  r = run_tool({"--memory-limit=4M", "--measure", "-", big}, long_frame);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "anaglyph: standard input is not a regular file, and a copy of more than 4 MiB of it "
            "would have to be kept: give a file, or raise --memory-limit=SIZE\n");
}

}  // namespace
