// What -o does to the files around it: the output replaces its file only
// once it was written whole, so a failed or interrupted run leaves the old
// file as it was and no temporary file behind, and an output that is also
// an input is read before it is replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {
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

// Every output a run writes is planned before any is written: one that is
// an input (by its name, another name, a symbolic link or a hard link), or
// two outputs that are one file, is one line, exit 1, and nothing in the
// folder changes.
TEST(output_file, that_is_an_input_or_another_output_is_refused_with_nothing_written) {
  pair_folder f;
  const std::string both = f.dir.path("both.ppm");
  ASSERT_EQ(run_process(MAKE_STEREO_PAIR,
                        {"--width", "320", "--height", "400", both, f.dir.path("unused.ppm")})
                .exit_status,
            0);
  ASSERT_EQ(::symlink("right.ppm", f.dir.path("link.ppm").c_str()), 0);
  ASSERT_EQ(::link(f.right.c_str(), f.dir.path("hard.ppm").c_str()), 0);
  // An old view file of an earlier run, linked to an input.
  ASSERT_EQ(::symlink("left.ppm", f.dir.path("old_L.ppm").c_str()), 0);
  const std::string evaluated = f.dir.write("scored.ppm", run_tool({f.left, f.right}).out);
  struct clash_case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<clash_case> cases = {
      {{f.left, f.right, "-o", f.left}, "left.ppm: input file is output file"},
      {{f.left, f.right, "-o", f.dir.path("link.ppm")}, "link.ppm is " + f.right},
      {{f.left, f.right, "-o", f.dir.path("hard.ppm")}, "hard.ppm is " + f.right},
      {{f.left, f.right, "-o", f.dir.path("./right.ppm")}, "right.ppm is " + f.right},
      {{"--layout=tb", both, "-o", both}, "both.ppm: input file is output file"},
      {{"--output-layout=sbs", f.left, f.right, "-o", f.right}, "right.ppm: input file"},
      {{"--output-layout=mpo", f.left, f.right, "-o", f.left}, "left.ppm: input file"},
      {{"--output-layout=separate", f.dir.path("l.ppm"), f.right, "-o", f.dir.path("r.ppm")},
       "r_R.ppm"},
      {{"--output-layout=separate", f.left, f.right, "-o", f.dir.path("old.ppm")},
       "old_L.ppm is " + f.left},
      {{"--measure=" + f.dir.path("m.png"), f.left, f.right, "-o", f.dir.path("m.png")},
       "m.png and " + f.dir.path("m.png") + " are one file"},
      {{"--evaluate=" + evaluated, "--evaluate-map=" + evaluated, f.left, f.right},
       "scored.ppm: input file is output file"},
      {{"--matrix=" + f.left, f.left, f.right, "-o", f.left}, "left.ppm: input file"},
  };
  // The separate case's view files are the inputs' own names.
  ASSERT_EQ(::symlink("right.ppm", f.dir.path("r_R.ppm").c_str()), 0);
  ASSERT_EQ(::symlink("left.ppm", f.dir.path("l.ppm").c_str()), 0);
  const std::vector<std::string> before = names_in(f.dir.path(""));
  std::vector<std::string> contents;
  for (const std::string& name : before) contents.push_back(read_file(f.dir.path(name)));
  for (const clash_case& c : cases) {
    const process_result r = run_tool(c.args);
    EXPECT_EQ(r.exit_status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(f.dir.path("")), before) << c.says;
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_TRUE(read_file(f.dir.path(before[i])) == contents[i]) << before[i] << ": " << c.says;
  }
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

// Every signal that ends a run leaves the old file and nothing beside it:
// those it catches remove the temporary output, and the output has no name
// until it is put in place, so that even SIGKILL leaves nothing.
TEST(output_file, interrupted_by_any_ending_signal_is_left_as_it_was) {
  pair_folder f;
  const std::string out = f.dir.write("out.ppm", "the old contents");
  const std::vector<std::string> before = names_in(f.dir.path(""));
  // The left view trickles in; the run is stopped half way.
  process_options slow;
  slow.stdin_through_pipe = true;
  slow.stdin_data = read_file(f.left);
  slow.stdin_piece = 200;
  slow.stdin_pause_ms = 20;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGKILL}) {
    slow.signal_after_ms = 300;
    slow.signal_number = signal_number;
    process_result r = run_tool({"-", f.right, "0", "-o", out}, slow);
    EXPECT_EQ(r.signal, signal_number) << r.err;
    EXPECT_EQ(read_file(out), "the old contents") << strsignal(signal_number);
    EXPECT_EQ(names_in(f.dir.path("")), before) << strsignal(signal_number);
  }
}

// A signal at any moment of a run, the opening of its output included,
// leaves no temporary file: the handlers are there before the file is.
TEST(output_file, is_left_behind_by_no_signal_at_any_moment) {
  pair_folder f;
  const std::string out = f.dir.write("out.ppm", "the old contents");
  const std::vector<std::string> before = names_in(f.dir.path(""));
  process_options early;
  for (int run = 0; run < 200; ++run) {
    early.signal_after_ms = 1 + run % 4;
    early.signal_number = run % 2 == 0 ? SIGTERM : SIGINT;
    process_result r = run_tool({"--method=dubois", f.left, f.right, "0", "-o", out}, early);
    ASSERT_TRUE(r.signal == early.signal_number || r.exit_status == 0) << r.err;
    ASSERT_EQ(names_in(f.dir.path("")), before) << "run " << run;
  }
}

TEST(output_file, over_the_file_size_limit_is_an_error_that_keeps_the_old_file) {
  pair_folder f;
  const std::string out = f.dir.write("out.ppm", "the old contents");
  const std::vector<std::string> before = names_in(f.dir.path(""));
  process_options small_files;
  small_files.file_size_limit = 4096;
  process_result r = run_tool({f.left, f.right, "-o", out}, small_files);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "anaglyph: error writing " + out + ": File too large\n");
  EXPECT_EQ(read_file(out), "the old contents");
  EXPECT_EQ(names_in(f.dir.path("")), before);
}

// The output replaces a file only where writing it would have been allowed:
// a file the user may not write, and the links of a chain, stay; a loop of
// links is refused as the system refuses it.
TEST(output_file, is_written_only_where_a_plain_write_could_write) {
  pair_folder f;
  const std::string picture = run_tool({f.left, f.right}).out;
  // Root may write any file: a file of root's is tried as another user.
  const bool root = ::geteuid() == 0;
  const std::string shared = f.dir.path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(f.dir.path("").c_str(), 0755), 0);
  const std::string locked = f.dir.write("shared/locked.ppm", "not to be replaced");
  ASSERT_EQ(::chmod(locked.c_str(), root ? 0644 : 0444), 0);
  for (const std::string& view : {f.left, f.right}) ::chmod(view.c_str(), 0644);
  process_options other_user;
  if (root) other_user.user_id = 65534;
  process_result r = run_tool({f.left, f.right, "-o", locked}, other_user);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "anaglyph: cannot write " + locked + ": Permission denied\n");
  EXPECT_EQ(read_file(locked), "not to be replaced");
  EXPECT_EQ(names_in(shared), std::vector<std::string>{"locked.ppm"});

  // a -> b -> c: c is written, both links stay links.
  ASSERT_EQ(::symlink("b.ppm", f.dir.path("a.ppm").c_str()), 0);
  ASSERT_EQ(::symlink("c.ppm", f.dir.path("b.ppm").c_str()), 0);
  for (bool c_exists : {false, true}) {
    if (c_exists) f.dir.write("c.ppm", "old c");
    r = run_tool({f.left, f.right, "-o", f.dir.path("a.ppm")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    struct stat info {};
    for (const char* link : {"a.ppm", "b.ppm"}) {
      ASSERT_EQ(::lstat(f.dir.path(link).c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << (c_exists ? " over c" : " to a new c");
    }
    EXPECT_TRUE(read_file(f.dir.path("c.ppm")) == picture);
  }
  // x -> y -> x
  ASSERT_EQ(::symlink("y.ppm", f.dir.path("x.ppm").c_str()), 0);
  ASSERT_EQ(::symlink("x.ppm", f.dir.path("y.ppm").c_str()), 0);
  r = run_tool({f.left, f.right, "-o", f.dir.path("x.ppm")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "anaglyph: cannot write " + f.dir.path("x.ppm") +
                       ": Too many levels of symbolic links\n");
  struct stat info {};
  ASSERT_EQ(::lstat(f.dir.path("x.ppm").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// Any name a folder can hold can be written, its temporary name too.
TEST(output_file, of_the_longest_names_is_written) {
  pair_folder f;
  const std::string picture = run_tool({f.left, f.right}).out;
  for (size_t length : {240u, 247u, 248u, 251u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".ppm";
    const std::string out = f.dir.path(name);
    process_result r = run_tool({f.left, f.right, "-o", out});
    EXPECT_EQ(r.exit_status, 0) << length << ": " << r.err;
    EXPECT_TRUE(read_file(out) == picture) << length;
    r = run_tool({f.left, f.right, "-o", out});  // replaced, as well as made
    EXPECT_EQ(r.exit_status, 0) << length << ": " << r.err;
  }
}

// Paths longer than any fixed table of names (here 700 bytes, in folders
// of 200-byte names) are read, written, spooled and reported whole.
TEST(long_names, are_read_written_spooled_and_reported_whole) {
  pair_folder f;
  std::string folder = f.dir.path("");
  for (char c : {'a', 'b', 'c'}) {
    folder += std::string(200, c) + "/";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  const std::string left = folder + "left.ppm", right = folder + "right.ppm";
  const std::string out = folder + std::string(200, 'o') + ".ppm";
  ASSERT_GT(out.size(), 700u);
  for (const auto& [from, to] : {std::pair{f.left, left}, std::pair{f.right, right}})
    f.dir.write(to.substr(f.dir.path("").size()), read_file(from));
  const std::string expected = run_tool({f.left, f.right, "3"}).out;
  process_result r = run_tool({left, right, "3", "-o", out});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(read_file(out) == expected);
  // Through a named pipe, which --align reads twice: it is spooled by its name.
  const std::string measured = run_tool({"--align", f.left, f.right}).out;
  fifo_feed fifo(folder + std::string(200, 'f'), read_file(f.left));
  r = run_tool({"--align", fifo.path(), right});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out == measured);
  // A report names the whole path.
  const std::string missing = folder + std::string(200, 'm') + ".ppm";
  r = run_tool({missing, right});
  EXPECT_EQ(r.err, "anaglyph: cannot open " + missing + ": No such file or directory\n");
}

// Standard output opened onto an input (1<>file) would destroy it before
// it was read; as cat does, the run refuses it before reading.
TEST(standard_output, onto_an_input_is_refused_before_reading) {
  pair_folder f;
  const std::string left_bytes = read_file(f.left);
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{f.left, f.right, "2"}, f.left},
      {{f.right, f.left, "2"}, f.left},
      {{"--measure", f.right, f.left}, f.left},
      {{"--layout=sbs", f.left}, f.left},
      {{"--evaluate=" + f.left, f.right, f.right}, f.left},
  };
  for (const auto& c : cases) {
    process_options onto;
    onto.stdout_path = f.left;
    onto.stdout_read_write = true;
    process_result r = run_tool(c.args, onto);
    EXPECT_EQ(r.exit_status, 1) << c.args[0];
    EXPECT_EQ(r.err, "anaglyph: " + c.shown +
                         ": input file is output file: standard output is written to it\n");
    EXPECT_TRUE(read_file(f.left) == left_bytes) << c.args[0];
  }
  // Standard input onto standard output's file is the same file too.
  process_options both;
  both.stdin_path = f.left;
  both.stdout_path = f.left;
  both.stdout_read_write = true;
  process_result r = run_tool({"-", f.right}, both);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "anaglyph: standard input: input file is output file: standard output is "
            "written to it\n");
  EXPECT_TRUE(read_file(f.left) == left_bytes);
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
