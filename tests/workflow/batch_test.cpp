// --batch: which files pair up by name, and the run over many pairs through
// the real binary: each anaglyph as its own run makes it, whatever the
// number of jobs; a failing pair in one line while the rest go on; the
// exit status and the count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "needs.h"
#include "pair_names.h"
#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

TEST(pair_names, follow_the_stated_rules) {
  const struct {
    const char* stem;
    char side;
    const char* name;
  } cases[] = {
      {"DSC_0001_L", 'l', "DSC_0001"},
      {"DSC_0001_R", 'r', "DSC_0001"},
      {"dsc_0001_l", 'l', "dsc_0001"},
      {"trip-left", 'l', "trip"},
      {"trip-Right", 'r', "trip"},
      {"trip.left", 'l', "trip"},
      {"beach L", 'l', "beach"},
      {"photol", 'l', "photo"},
      {"photor", 'r', "photo"},
      {"portrait", 0, ""},
      {"L", 0, ""},
      {"_left", 0, ""},
      {"IMG_1234", 0, ""},
  };
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(side_of_stem(c.stem, &name), c.side) << c.stem;
    if (c.side != 0) {
      EXPECT_EQ(name, c.name) << c.stem;
    }
  }
  std::vector<named_pair> pairs;
  std::vector<std::string> alone;
  pair_by_names(
      {"b/x_R.jpg", "a/y.mpo", "b/x_L.jpg", "c/z-left.png", "c/w_L.jpg", "c/w_l.JPG", "c/w_r.jpg"},
      {false, true, false, false, false, false, false}, &pairs, &alone);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].name, "w");
  EXPECT_EQ(pairs[0].left, "c/w_L.jpg");
  EXPECT_EQ(pairs[1].name, "x");
  EXPECT_EQ(pairs[1].left, "b/x_L.jpg");
  EXPECT_EQ(pairs[1].right, "b/x_R.jpg");
  EXPECT_EQ(pairs[2].name, "y");
  EXPECT_EQ(pairs[2].right, "");
  EXPECT_EQ(alone, (std::vector<std::string>{"c/w_l.JPG", "c/z-left.png"}));
}

struct batch_files {
  scratch_dir dir;
  std::string in = dir.path("in"), out = dir.path("out");
  batch_files() {
    std::filesystem::create_directory(in);
    const std::string l = read_file(SAMPLE_DIR "/aloe-left.ppm");
    const std::string r = read_file(SAMPLE_DIR "/aloe-right.ppm");
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      dir.write(std::string("in/") + name + "_L.ppm", l);
      dir.write(std::string("in/") + name + "_R.ppm", r);
    }
  }
  std::vector<std::string> files() const {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(in)) all.push_back(e.path());
    std::sort(all.begin(), all.end());
    return all;
  }
};

TEST(batch, writes_each_pair_as_its_own_run_does_for_any_number_of_jobs) {
  NEED_FORMAT("JPEG");  // a batch writes JPEG unless told otherwise
  batch_files f;
  const std::vector<std::string> options = {"--method=dubois", "--swap", "--offset=34"};
  const std::string single_jpeg = [&] {
    std::vector<std::string> args = options;
    args.insert(args.end(), {f.in + "/a_L.ppm", f.in + "/a_R.ppm", "--output-format=jpeg"});
    return run_tool(args).out;
  }();
  ASSERT_FALSE(single_jpeg.empty());
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    std::filesystem::remove_all(f.out);
    std::vector<std::string> args = {"--batch", jobs, "--output-dir=" + f.out};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& file : f.files()) args.push_back(file);
    process_result r = run_tool(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "quiet when not on a terminal";
    for (const char* name : {"a", "b", "c", "d", "e"})
      EXPECT_TRUE(read_file(f.out + "/" + name + ".jpg") == single_jpeg) << jobs << name;
  }
  // --output-format picks the extension and the format.
  std::vector<std::string> args = {"--batch", "--output-dir=" + f.out, "--output-format=png",
                                   f.in + "/a_L.ppm", f.in + "/a_R.ppm"};
  EXPECT_EQ(run_tool(args).exit_status, 0);
  EXPECT_EQ(read_file(f.out + "/a.png").substr(1, 3), "PNG");
}

TEST(batch, reports_a_failing_pair_in_one_line_and_goes_on) {
  NEED_FORMAT("JPEG");  // a batch writes JPEG unless told otherwise
  batch_files f;
  f.dir.write("in/b_R.ppm", "P6\n320 277\n255\n");  // cut short
  f.dir.write("in/lonely_L.ppm", read_file(SAMPLE_DIR "/aloe-left.ppm"));
  // A file the output replaces stays whole until the new one is done.
  std::filesystem::create_directory(f.out);
  f.dir.write("out/b.jpg", "the old b");
  std::vector<std::string> args = {"--batch", "--output-dir=" + f.out, "--offset=0"};
  for (const std::string& file : f.files()) args.push_back(file);
  process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "anaglyph: " + f.in +
                       "/lonely_L.ppm: no other view found for it (name pairs NAME_L "
                       "and NAME_R, NAME-left and NAME-right, or NAMEl and NAMEr)\n"
                       "anaglyph: b: " +
                       f.in +
                       "/b_R.ppm: file ends in row 1 of 277 (expected 960 more bytes of "
                       "raster)\n"
                       "anaglyph: 2 of 6 pairs failed; the others are in " +
                       f.out + "\n");
  EXPECT_EQ(read_file(f.out + "/b.jpg"), "the old b");
  for (const char* name : {"a", "c", "d", "e"})
    EXPECT_TRUE(std::filesystem::exists(f.out + "/" + std::string(name) + ".jpg")) << name;
  EXPECT_FALSE(std::filesystem::exists(f.out + "/lonely.jpg"));
}

// The depth warning of --align comes once for the whole batch, counting the
// pairs over the budget; --quiet keeps it and every other warning back.
TEST(batch, says_in_one_line_how_many_pairs_are_too_deep) {
  NEED_FORMAT("JPEG");  // a batch writes JPEG unless told otherwise
  batch_files f;
  // The aloe pair spans some 5 to 7% of its width.
  std::vector<std::string> args = {"--batch", "--align", "--jobs=3", "--depth-budget=3",
                                   "--output-dir=" + f.out};
  for (const std::string& file : f.files()) args.push_back(file);
  process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::regex summary(
      "anaglyph: warning: 5 of 5 pairs span more depth than the budget of 3\\.0% of the width "
      "that is comfortable to view \\(the most, [5-7]\\.[0-9]%: [a-e]\\): frame closer objects "
      "out, view them smaller, or set --depth-budget\n");
  EXPECT_TRUE(std::regex_match(r.err, summary)) << r.err;
  for (const char* name : {"a", "b", "c", "d", "e"})
    EXPECT_TRUE(std::filesystem::exists(f.out + "/" + std::string(name) + ".jpg")) << name;
  args.insert(args.begin() + 1, "--quiet");
  r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // Within the budget, nothing to say.
  args.erase(args.begin() + 1);
  args[3] = "--depth-budget=10";
  r = run_tool(args);
  EXPECT_EQ(r.err, "");
}

// On a terminal (a pseudo-terminal made by script(1)) the run keeps one
// progress line up to date, clears it and says where the pairs went;
// elsewhere it is silent, which the exact standard error of the test above
// shows.
TEST(batch, shows_its_progress_on_a_terminal) {
  NEED_FORMAT("JPEG");  // a batch writes JPEG unless told otherwise
  NEED(run_process("/bin/sh", {"-c", "command -v script"}).exit_status == 0, "script(1)");
  batch_files f;
  std::string command = std::string("'") + ANAGLYPH_BINARY + "' --batch --jobs=2 --offset=0 " +
                        "'--output-dir=" + f.out + "'";
  for (const std::string& file : f.files()) command += " '" + file + "'";
  process_result r = run_process("/bin/sh", {"-c", "exec script -qec \"$0\" /dev/null", command});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("\r\033[K5/5 pairs, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" a second, 0 s left\r\033[Kanaglyph: 5 pairs written to " + f.out),
            std::string::npos)
      << r.out;
  for (const char* name : {"a", "b", "c", "d", "e"})
    EXPECT_TRUE(std::filesystem::exists(f.out + "/" + std::string(name) + ".jpg")) << name;
}

TEST(batch, refuses_what_it_cannot_do_before_any_pair) {
  batch_files f;
  const std::string l = f.in + "/a_L.ppm", r = f.in + "/a_R.ppm";
  const std::string file = f.dir.write("a-file", "x");
  std::filesystem::create_directory(f.dir.path("other"));
  const std::string other_l = f.dir.write("other/a_L.ppm", read_file(l));
  const std::string other_r = f.dir.write("other/a_R.ppm", read_file(r));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--batch", l, r}, "--batch writes each anaglyph into a folder: give --output-dir=DIR"},
      {{"--batch", "--output-dir=" + f.out, "-o", "x.jpg", l, r},
       "--batch names each output itself: give --output-dir=DIR, not -o"},
      {{"--batch", "--output-dir=" + file, l, r}, "--output-dir=" + file + " is not a folder"},
      {{"--batch", "--output-dir=" + f.out, "--measure", l, r},
       "--batch makes pictures: --measure, --evaluate and --frames are for one run"},
      {{"--batch", "--output-dir=" + f.out, l, "-", r},
       "--batch reads files: standard input cannot be one of them"},
      {{"--batch", "--output-dir=" + f.out, l, r, other_l, other_r},
       l + " and " + other_l + " would both be written as " + f.out + "/a.jpg: rename one"},
  };
  for (const auto& c : cases) {
    process_result got = run_tool(c.args);
    EXPECT_EQ(got.exit_status, 1) << c.message;
    EXPECT_EQ(got.err, "anaglyph: " + c.message + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(f.out));
}

// Names that are no files to read are called what they are, and a folder
// made for a batch of which no pair could be made is not left behind.
TEST(batch, names_what_is_no_file_and_leaves_no_empty_folder) {
  batch_files f;
  const std::string pattern = f.in + "/*.JPG";  // as a shell gives a pattern that matched nothing
  process_result r = run_tool({"--batch", "--output-dir=" + f.out, pattern, f.in});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "anaglyph: " + pattern + ": no such file\nanaglyph: " + f.in +
                       ": a folder: give the files in it\nanaglyph: 2 of 2 pairs failed; nothing "
                       "was written\n");
  EXPECT_FALSE(std::filesystem::exists(f.out));
  // A folder that was there stays.
  std::filesystem::create_directory(f.out);
  r = run_tool({"--batch", "--output-dir=" + f.out, pattern});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(std::filesystem::exists(f.out));
}

// Every output is planned before any pair runs: none may fall on a file
// the batch was given, whether a view, a picture holding both, or a file
// without its other view.
TEST(batch, never_writes_over_a_file_it_was_given) {
  batch_files f;
  const std::string l = read_file(f.in + "/a_L.ppm"), r = read_file(f.in + "/a_R.ppm");
  const std::string card = f.dir.path("card");
  std::filesystem::create_directory(card);
  const std::string both = card + "/holiday.ppm";
  ASSERT_EQ(run_process(MAKE_STEREO_PAIR,
                        {"--width", "200", "--height", "100", both, f.dir.path("unused.ppm")})
                .exit_status,
            0);
  const std::string x_l = f.dir.write("card/x_L.ppm", l), x_r = f.dir.write("card/x_R.ppm", r);
  const std::string lonely = f.dir.write("card/x.ppm", "a picture of the user's own");
  const struct {
    std::vector<std::string> args;
    std::string pair, output, given;
  } cases[] = {
      {{"--layout=sbs", "--output-dir=" + card, both}, both, both, both},
      {{"--output-dir=" + card, x_l, x_r, lonely}, x_l, card + "/x.ppm", lonely},
      {{"--output-dir=" + f.dir.path("card/"), x_l, x_r, lonely}, x_l, card + "//x.ppm", lonely},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> before = names_in(card);
    std::vector<std::string> args = {"--batch", "--output-format=ppm", "--offset=0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    process_result got = run_tool(args);
    EXPECT_EQ(got.exit_status, 1) << c.output;
    EXPECT_EQ(got.err, "anaglyph: the anaglyph of " + c.pair + " would be written as " + c.output +
                           ", over " + c.given + ", one of the files given: give another " +
                           "--output-dir\n");
    EXPECT_EQ(names_in(card), before);
    EXPECT_EQ(read_file(lonely), "a picture of the user's own");
  }
  // Nor one pair's output over another's, through a link left in the folder.
  std::filesystem::create_directory(f.out);
  ASSERT_EQ(::symlink("a.ppm", (f.out + "/b.ppm").c_str()), 0);
  process_result got =
      run_tool({"--batch", "--output-format=ppm", "--offset=0", "--output-dir=" + f.out,
                f.in + "/a_L.ppm", f.in + "/a_R.ppm", f.in + "/b_L.ppm", f.in + "/b_R.ppm"});
  EXPECT_EQ(got.exit_status, 1);
  EXPECT_EQ(got.err, "anaglyph: the anaglyphs of " + f.in + "/a_L.ppm and " + f.in +
                         "/b_L.ppm would both be written to " + f.out + "/a.ppm (" + f.out +
                         "/b.ppm is the same file): give another --output-dir\n");
  EXPECT_EQ(names_in(f.out), std::vector<std::string>{"b.ppm"});
}

// A pair that takes long: a picture of three megapixels, made with the slowest
// method on one thread.
struct slow_pairs {
  scratch_dir dir;
  std::string in = dir.path("in"), out = dir.path("out");
  std::vector<std::string> files;
  slow_pairs() {
    std::filesystem::create_directory(in);
    for (const char* name : {"a", "b"}) {
      const std::string l = in + "/" + name + "_L.ppm", r = in + "/" + name + "_R.ppm";
      EXPECT_EQ(
          run_process(MAKE_STEREO_PAIR, {"--width", "2000", "--height", "1500", l, r}).exit_status,
          0);
      files.insert(files.end(), {l, r});
    }
  }
  std::vector<std::string> args() const {
    std::vector<std::string> all = {"--batch",
                                    "--jobs=2",
                                    "--method=lab",
                                    "--offset=0",
                                    "--output-format=ppm",
                                    "--output-dir=" + out};
    all.insert(all.end(), files.begin(), files.end());
    return all;
  }
};

// Stopped by a signal, a batch hands it on to the pairs it runs, which end
// and take their temporary files with them.
TEST(batch, hands_a_stopping_signal_on_to_its_pairs) {
  slow_pairs f;
  for (int signal_number : {SIGTERM, SIGINT}) {
    process_options stop;
    stop.signal_after_ms = 400;
    stop.signal_number = signal_number;
    process_result r = run_tool(f.args(), stop);
    EXPECT_EQ(r.signal, signal_number) << r.err;
    EXPECT_EQ(names_in(f.out), std::vector<std::string>{}) << "nothing left, and no pair runs on";
  }
}

// A pair's run ended by a signal it cannot catch (here SIGKILL, at the
// hard limit of processor time) is named, with the signal, and its
// temporary file is removed.
// A pair's run killed by a signal it cannot catch is named with it. Its
// input is a FIFO no one writes, so the run waits there until the test
// kills it, on any machine.
TEST(batch, names_a_pair_whose_run_was_killed) {
  scratch_dir dir;
  const std::string in = dir.path("in"), out = dir.path("out");
  std::filesystem::create_directory(in);
  ASSERT_EQ(::mkfifo((in + "/a_L.ppm").c_str(), 0600), 0);
  dir.write("in/a_R.ppm", read_file(SAMPLE_DIR "/aloe-right.ppm"));
  const std::string script =
      "\"$0\" --batch --jobs=1 --offset=0 --output-format=ppm --output-dir=\"$1\" \"$2\" "
      "\"$3\" & batch=$!\n"
      "until pgrep -P $batch >/dev/null; do sleep 0.01; done\n"
      "pkill -KILL -P $batch\n"
      "wait $batch";
  process_result r = run_process(
      "/bin/sh", {"-c", script, ANAGLYPH_BINARY, out, in + "/a_L.ppm", in + "/a_R.ppm"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "anaglyph: a: its run was ended by signal 9 (Killed)\n"
            "anaglyph: 1 of 1 pairs failed; nothing was written\n");
  // The folder it made for them is not left behind.
  EXPECT_FALSE(std::filesystem::exists(out));
}

// More pairs at once than the open-file limit leaves room for: the batch
// runs as many as fit and every pair is made.
TEST(batch, makes_every_pair_within_a_low_open_file_limit) {
  batch_files f;
  for (int k = 0; k < 30; ++k) {
    f.dir.write("in/p" + std::to_string(k) + "_L.ppm", read_file(f.in + "/a_L.ppm"));
    f.dir.write("in/p" + std::to_string(k) + "_R.ppm", read_file(f.in + "/a_R.ppm"));
  }
  std::vector<std::string> args = {"--batch", "--jobs=50", "--offset=0", "--output-format=ppm",
                                   "--output-dir=" + f.out};
  for (const std::string& file : f.files()) args.push_back(file);
  process_options few_files;
  few_files.open_files_limit = 24;
  process_result r = run_tool(args, few_files);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(names_in(f.out).size(), 35u);
}

}  // namespace
