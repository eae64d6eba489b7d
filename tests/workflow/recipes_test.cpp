// The README's recipes as a user runs them, taken from the README itself:
// the film recipes (one command, and the pipes through ffmpeg) on a
// generated clip with a tone, checked with ffprobe (duration within a
// frame, frame rate, sound) and against the tool's run on one of its
// frames; the GNU parallel recipe with this host as the only login, against
// the tool's own runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

bool have(const char* program) {
  return run_process("/bin/sh", {"-c", std::string("command -v ") + program}).exit_status == 0;
}

// The sh block after the line "<!-- recipe: NAME -->".
std::string recipe(const std::string& name) {
  const std::string readme = read_file(SAMPLE_DIR "/../README.md");
  const size_t marker = readme.find("<!-- recipe: " + name + " -->");
  EXPECT_NE(marker, std::string::npos) << name;
  const size_t begin = readme.find("```sh\n", marker) + 6;
  return readme.substr(begin, readme.find("```\n", begin) - begin);
}

// Runs a script in dir with the tool first on the PATH.
process_result run_script(const std::string& dir, const std::string& script) {
  std::string bin = ANAGLYPH_BINARY;
  bin.erase(bin.rfind('/'));
  return run_process("/bin/bash", {"-c", "set -euo pipefail; export PATH='" + bin +
                                             "':\"$PATH\"; cd '" + dir + "'; " + script});
}

std::string ok(const process_result& r) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

std::string shell_probe(const std::string& dir, const std::string& args) {
  std::string out = ok(run_script(dir, "ffprobe -v error -of csv=p=0 " + args));
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// What a film recipe, run in dir (a path ending in a slash), must keep of
// the clip film-sbs.mkv (30 fps, a tone) in film-anaglyph.mkv: its rate,
// its length within a frame, its sound and its frames; and frame n against
// the tool's run on frames n and n + 1 of the clip: within the codec's
// error of the one, nearer it than the other.
void expect_the_clip_kept(const std::string& dir, int frames, int n) {
  const std::string in = "film-sbs.mkv", out = "film-anaglyph.mkv";
  EXPECT_EQ(shell_probe(dir, "-select_streams v:0 -show_entries stream=r_frame_rate " + out),
            "30/1");
  const auto duration = [&](const std::string& f) {
    return std::atof(shell_probe(dir, "-show_entries format=duration " + f).c_str());
  };
  EXPECT_NEAR(duration(out), duration(in), 1.0 / 30);
  EXPECT_EQ(shell_probe(dir, "-select_streams a -show_entries stream=codec_name " + out), "aac");
  EXPECT_EQ(
      shell_probe(dir,
                  "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames " + out),
      std::to_string(frames));
  const auto frame = [&](const std::string& file, int k, const std::string& to) {
    ok(run_script(dir, "ffmpeg -y -loglevel error -i " + file + " -vf 'select=eq(n\\," +
                           std::to_string(k) + ")' -frames:v 1 " + to));
    return dir + to;  // dir ends in a slash
  };
  const test_image made = parse_raw_ppm(read_file(frame(out, n, "out.ppm")));
  const auto single = [&](int k) {
    return parse_raw_ppm(ok(run_tool({"--layout=sbs", "--method=dubois", "--swap",
                                      frame(in, k, "in" + std::to_string(k) + ".ppm"), "0"})));
  };
  EXPECT_EQ(made.width, 160);
  const double same = mean_sample_difference(made, single(n)), next = mean_sample_difference(made, single(n + 1));
  EXPECT_LE(same, 4.0);
  EXPECT_LT(same, next);
}

TEST(film_recipe, keeps_the_clips_rate_length_and_sound) {
  NEED(have("ffmpeg") && have("ffprobe"), "ffmpeg");
  scratch_dir dir;
  // Two seconds at 30 frames a second (not the 24 a recipe might assume),
  // a side-by-side picture, and a tone.
  ok(run_script(dir.path(""),
                "ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x120:rate=30:duration=2 "
                "-f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -pix_fmt yuv444p -crf 10 "
                "-c:a aac -shortest film-sbs.mkv"));
  // The one command, and the pipes through ffmpeg the README keeps.
  for (const char* name : {"film", "film-pipes"}) {
    SCOPED_TRACE(name);
    ok(run_script(dir.path(""), "rm -f film-anaglyph.mkv\n" + recipe(name)));
    expect_the_clip_kept(dir.path(""), 60, 10);
  }
}

// The long-film recipe, with segments of two seconds and this host as the
// only login: the joined film keeps the clip's rate, length and sound, and
// a frame of a later segment is the tool's run on that frame, however often
// it is run.
TEST(segments_recipe, cut_made_on_the_hosts_and_joined_keep_the_clip) {
  NEED(have("ffmpeg") && have("ffprobe") && have("parallel"), "ffmpeg or GNU parallel");
  scratch_dir dir;
  // Six seconds at 30 frames a second, with B-frames and a key frame
  // every second: parts of 60 frames, three of them.
  ok(run_script(dir.path(""),
                "ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x120:rate=30:duration=6 "
                "-f lavfi -i sine=frequency=440:duration=6 -c:v libx264 -g 30 -bf 3 "
                "-pix_fmt yuv444p -crf 10 -c:a aac -shortest film-sbs.mkv"));
  std::string script = recipe("segments");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"seq -f %06g 0 1500", "seq -f %06g 0 60"},
        {"--frame-count=1500", "--frame-count=60"},
        {"--sshlogin host1,host2,:", "--will-cite --sshlogin :"},
        {"ffmpeg -y -f concat", "ffmpeg -y -loglevel error -f concat"}}) {
    ASSERT_NE(script.find(from), std::string::npos) << from;
    script.replace(script.find(from), from.size(), to);
  }
  // Run twice, as a user runs a recipe again: its own outputs are not its
  // inputs the second time.
  for (int run = 0; run < 2; ++run) {
    ok(run_script(dir.path(""), script));
    EXPECT_EQ(ok(run_script(dir.path(""), "ls anaglyph-part-*.mkv | wc -l")), "3\n")
        << "run " << run;
    expect_the_clip_kept(dir.path(""), 180, 100);
  }
}

TEST(parallel_recipe, with_this_host_as_the_only_login_makes_each_pairs_anaglyph) {
  NEED(have("parallel"), "GNU parallel");
  NEED_FORMAT("JPEG");
  scratch_dir dir;
  for (const char* name : {"first", "second", "third"}) {
    const std::string l = SAMPLE_DIR "/aloe-left.ppm", r = SAMPLE_DIR "/aloe-right.ppm";
    ok(run_script(dir.path(""), std::string("convert ") + l + " -quality 90 " + name +
                                    "_L.jpg && " + "convert " + r + " -quality 90 " + name +
                                    "_R.jpg"));
  }
  std::string script = recipe("parallel");
  const std::string hosts = "--sshlogin host1,host2,:";
  ASSERT_NE(script.find(hosts), std::string::npos);
  script.replace(script.find(hosts), hosts.size(), "--will-cite --sshlogin :");
  ok(run_script(dir.path(""), script));
  for (const char* name : {"first", "second", "third"}) {
    const std::string base = dir.path(name);
    const std::string single =
        ok(run_tool({"--align", "--crop", "--method=dubois", "--swap", base + "_L.jpg",
                     base + "_R.jpg", "--output-format=jpeg"}));
    EXPECT_TRUE(read_file(base + ".anaglyph.jpg") == single) << name;
    EXPECT_TRUE(std::ifstream(base + "_L.jpg").good()) << "the inputs stay";
  }
}

}  // namespace
