// What -o does to the files around it: the output replaces its file only
// once it was written whole, so a failed or interrupted run leaves the old
// file as it was and no temporary file behind, and an output that is also
// an input is read before it is replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

// The names in a folder, to see that no temporary file was left there.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissions_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Larger than a stream buffer, so that an input is not read whole at once.
struct pair_folder {
  scratch_dir dir;
  std::string left = dir.path("left.ppm"), right = dir.path("right.ppm");
  pair_folder() {
    EXPECT_EQ(run_process(MAKE_STEREO_PAIR, {"--width", "320", "--height", "240", left, right})
                  .exit_status,
              0);
  }
};

TEST(output_file, that_is_also_an_input_gets_the_anaglyph_of_that_input_as_it_was) {
  pair_folder f;
  const std::string expected = run_tool({f.left, f.right, "4"}).out;
  ASSERT_FALSE(expected.empty());
  // The right view, the left view, and the right view through a link.
  const std::string link = f.dir.path("link.ppm");
  ASSERT_EQ(::symlink(f.right.c_str(), link.c_str()), 0);
  const std::string right_bytes = read_file(f.right);
  for (const std::string& out : {f.right, f.left, link}) {
    const std::string left_copy = f.dir.write("l.ppm", read_file(f.left));
    const std::string right_copy = f.dir.write("r.ppm", right_bytes);
    const std::string target = out == f.right ? right_copy : out == f.left ? left_copy : link;
    if (out == link) {
      ::unlink(link.c_str());
      ASSERT_EQ(::symlink("r.ppm", link.c_str()), 0);
    }
    process_result r = run_tool({left_copy, right_copy, "4", "-o", target});
    EXPECT_EQ(r.exit_status, 0) << out << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(read_file(target) == expected) << out;
    if (out == link) {
      // The link stays a link; the file it names was replaced.
      struct stat info {};
      ASSERT_EQ(::lstat(link.c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode));
      EXPECT_TRUE(read_file(right_copy) == expected);
    }
  }
  // One picture holding both views, written over itself.
  const std::string both = f.dir.path("both.ppm");
  ASSERT_EQ(run_process(MAKE_STEREO_PAIR,
                        {"--width", "320", "--height", "400", both, f.dir.path("unused")})
                .exit_status,
            0);
  const std::string tb_expected = run_tool({"--layout=tb", both, "2"}).out;
  process_result r = run_tool({"--layout=tb", both, "2", "-o", both});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(read_file(both) == tb_expected);
}

TEST(output_file, is_left_as_it_was_when_the_run_fails_at_any_point) {
  pair_folder f;
  std::string cut = read_file(f.right);
  cut.resize(cut.size() - 100);
  const std::string truncated = f.dir.write("truncated.ppm", cut);
  const std::string empty_view = f.dir.write("empty.ppm", "P6\n0 5\n255\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* output;
  } failures[] = {
      {"a right view that ends early", {f.left, truncated, "0"}, "out.ppm"},
      {"the same mixed on worker threads, its rows read on a thread of their own",
       {"--method=dubois", "--threads=4", f.left, truncated, "0"},
       "out.ppm"},
      {"the same as a PNG", {f.left, truncated, "0"}, "out.png"},
      {"a crop down to nothing, as a PNG", {"--crop", f.left, f.right, "320"}, "out.png"},
      {"a PNG of no columns", {empty_view, empty_view, "0"}, "out.png"},
      {"a missing input", {f.left, f.dir.path("missing"), "0"}, "out.ppm"},
  };
  for (const auto& c : failures) {
    const std::string out = f.dir.write(c.output, "the old contents");
    const std::vector<std::string> before = names_in(f.dir.path(""));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out});
    process_result r = run_tool(args);
    EXPECT_EQ(r.exit_status, 1) << c.what;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": " << r.err;
    EXPECT_EQ(read_file(out), "the old contents") << c.what;
    EXPECT_EQ(names_in(f.dir.path("")), before) << c.what;
  }
  // Refused before the first row, a new file is not made at all.
  process_result r = run_tool({"--crop", f.left, f.right, "320", "-o", f.dir.path("never.png")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path("never.png")));
}

TEST(output_file, interrupted_by_a_signal_is_left_as_it_was) {
  pair_folder f;
  const std::string out = f.dir.write("out.ppm", "the old contents");
  const std::vector<std::string> before = names_in(f.dir.path(""));
  // The left view trickles in; the run is stopped half way.
  process_options slow;
  slow.stdin_through_pipe = true;
  slow.stdin_data = read_file(f.left);
  slow.stdin_piece = 200;
  slow.stdin_pause_ms = 20;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    slow.signal_after_ms = 300;
    slow.signal_number = signal_number;
    process_result r = run_tool({"-", f.right, "0", "-o", out}, slow);
    EXPECT_EQ(r.signal, signal_number) << r.err;
    EXPECT_EQ(read_file(out), "the old contents") << signal_number;
    EXPECT_EQ(names_in(f.dir.path("")), before) << signal_number;
  }
}

TEST(output_file, keeps_the_permissions_it_had_and_a_new_one_gets_the_umask) {
  pair_folder f;
  const mode_t old_umask = ::umask(027);
  const std::string fresh = f.dir.path("fresh.ppm");
  EXPECT_EQ(run_tool({f.left, f.right, "-o", fresh}).exit_status, 0);
  EXPECT_EQ(permissions_of(fresh), 0640u);
  const std::string kept = f.dir.write("kept.ppm", "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
  EXPECT_EQ(run_tool({f.left, f.right, "-o", kept}).exit_status, 0);
  EXPECT_EQ(permissions_of(kept), 0604u);
  ::umask(old_umask);
}

TEST(output_file, can_be_standard_output_a_fifo_or_the_measure) {
  pair_folder f;
  const std::string picture = run_tool({f.left, f.right, "2"}).out;
  EXPECT_TRUE(run_tool({f.left, f.right, "2", "-o", "-"}).out == picture);
  // A FIFO is written to as it is, not replaced.
  const std::string fifo = f.dir.path("fifo.ppm");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string through_fifo;
  std::thread reader([&] { through_fifo = read_file(fifo); });
  process_result r = run_tool({f.left, f.right, "2", "-o", fifo});
  // Had the run failed before opening the FIFO, its reader would wait on.
  const int late = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (late >= 0) ::close(late);
  reader.join();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(through_fifo == picture);
  // --measure writes its line where -o says, under any name.
  const std::string line = run_tool({"--measure", f.left, f.right}).out;
  ASSERT_EQ(line.rfind("offset=", 0), 0u) << line;
  const std::string file = f.dir.path("measure.txt");
  r = run_tool({"--measure", f.left, f.right, "-o", file});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(file), line);
}

TEST(terminal, is_not_sent_a_picture_but_a_measurement_is_fine) {
  pair_folder f;
  process_options tty;
  tty.stdout_terminal = true;
  process_result r = run_tool({f.left, f.right, "out.png"}, tty);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "anaglyph: warning: the offset 'out.png' has no leading digits, so it is read as 0; to "
            "write a file, give -o out.png\n"
            "anaglyph: will not write a picture to a terminal: redirect standard output to a file "
            "or a pipe, or give -o FILE\n");
  r = run_tool({"--measure", f.left, f.right}, tty);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("offset="), std::string::npos);
  const std::string file = f.dir.path("out.ppm");
  r = run_tool({f.left, f.right, "-o", file}, tty);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(read_file(file) == run_tool({f.left, f.right}).out);
}

TEST(version, is_an_option_wherever_it_stands) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "x"}, {"a", "--version", "b"}}) {
    process_result r = run_tool(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("anaglyph " PROJECT_VERSION " (reads ", 0), 0u) << r.out;
  }
}

}  // namespace
