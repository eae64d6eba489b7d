// Every way of giving the views crossed with the options that measure,
// place, correct and mix them, at one and at four threads: each run ends
// with a picture (or a measurement, or a score) or with one clear line; the
// same bytes at any thread count; a file that holds both views gives what
// the same views as two files give, and a stream of frames what its frames
// give one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

const std::string magick = "/usr/bin/convert";

void ok(const process_result& r, const std::string& what) {
  ASSERT_EQ(r.exit_status, 0) << what << ": " << r.err;
}

// The pair, and every input made of it: name -> the tool's arguments
// before the options.
struct inputs {
  scratch_dir dir;
  std::string left = dir.path("l.ppm"), right = dir.path("r.ppm");
  std::map<std::string, std::vector<std::string>> kinds;
  // The two files each input that holds both views stands for.
  std::map<std::string, std::vector<std::string>> as_two_files;

  inputs() {
    ok(run_process(MAKE_STEREO_PAIR, {"--width", "120", "--height", "80", left, right}), "pair");
    const auto convert = [&](const std::vector<std::string>& args) {
      ok(run_process(magick, args), args.back());
    };
    const auto path = [&](const std::string& name) { return dir.path(name); };
    kinds["ppm"] = {left, right};
    convert({left, "-colorspace", "gray", "-type", "grayscale", path("l.pgm")});
    convert({right, "-colorspace", "gray", "-type", "grayscale", path("r.pgm")});
    kinds["pgm"] = {path("l.pgm"), path("r.pgm")};
    convert({left, "-depth", "16", path("l16.ppm")});
    convert({right, "-depth", "16", path("r16.ppm")});
    kinds["ppm16"] = {path("l16.ppm"), path("r16.ppm")};
    convert({left, path("l.png")});
    convert({right, path("r.png")});
    kinds["png"] = {path("l.png"), path("r.png")};
    convert({left, "-quality", "95", path("l.jpg")});
    convert({right, "-quality", "95", path("r.jpg")});
    kinds["jpeg"] = {path("l.jpg"), path("r.jpg")};
    // Layouts: the views side by side or above each other, and squeezed
    // views that stand for the views with each column (row) doubled.
    const struct {
      const char* layout;
      std::vector<std::string> convert_args;
      std::vector<std::string> views;
    } layouts[] = {
        {"sbs", {left, right, "+append"}, {left, right}},
        {"sbs-rl", {right, left, "+append"}, {left, right}},
        {"tb", {left, right, "-append"}, {left, right}},
        {"tb-rl", {right, left, "-append"}, {left, right}},
        {"sbs-half", {left, right, "+append"}, {path("l-wide.ppm"), path("r-wide.ppm")}},
        {"tb-half", {left, right, "-append"}, {path("l-tall.ppm"), path("r-tall.ppm")}},
    };
    convert({left, "-filter", "point", "-resize", "200%x100%", path("l-wide.ppm")});
    convert({right, "-filter", "point", "-resize", "200%x100%", path("r-wide.ppm")});
    convert({left, "-filter", "point", "-resize", "100%x200%", path("l-tall.ppm")});
    convert({right, "-filter", "point", "-resize", "100%x200%", path("r-tall.ppm")});
    for (const auto& l : layouts) {
      std::vector<std::string> args = l.convert_args;
      const std::string both = path(std::string(l.layout) + ".ppm");
      args.push_back(both);
      convert(args);
      kinds[l.layout] = {std::string("--layout=") + l.layout, both};
      as_two_files[l.layout] = l.views;
    }
    // An MPO file, and its views as Pillow decodes them.
    const std::string mpo = path("pair.mpo");
    ok(run_process(python,
                   {TESTS_DIR "/camera_helper.py", "mpo", path("l.jpg"), path("r.jpg"), mpo}),
       "mpo");
    ok(run_process(python,
                   {TESTS_DIR "/camera_helper.py", "frames", mpo, path("m0.ppm"), path("m1.ppm")}),
       "frames");
    kinds["mpo"] = {mpo};
    as_two_files["mpo"] = {path("m0.ppm"), path("m1.ppm")};
  }
};

struct option_set {
  const char* name;
  std::vector<std::string> args;
  bool text;  // a measurement or a score, not a picture
};

const std::vector<option_set>& option_sets() {
  static const std::vector<option_set> sets = {
      {"none", {"8"}, false},
      {"crop and vertical", {"--crop", "--vertical=3", "8"}, false},
      {"dubois", {"--method=dubois", "--swap", "8"}, false},
      {"lab", {"--method=lab", "--vertical=-2", "8"}, false},
      {"turned", {"--rotate=1", "--scale=1.01", "8"}, false},
      {"turned and cropped", {"--rotate=-1", "--crop", "--method=dubois-linear", "8"}, false},
      {"align", {"--align"}, false},
      {"align center and crop", {"--align=center", "--crop"}, false},
      {"measure", {"--measure"}, true},
      {"evaluate", {"--evaluate=EVALUATED", "--vertical=2", "8"}, true},
  };
  return sets;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(combinations, of_inputs_and_options_end_well_and_agree) {
  NEED(::access(magick.c_str(), X_OK) == 0, "ImageMagick");
  NEED(python_imports("PIL"), "Pillow for Python");
  NEED_FORMAT("JPEG");
  NEED_FORMAT("PNG");
  inputs in;
  const std::string evaluated = in.dir.path("evaluated.ppm");
  ok(run_tool({"--method=dubois", in.left, in.right, "8", "--vertical=2", "-o", evaluated}),
     "the anaglyph to evaluate");
  std::map<std::string, std::string> two_file_outputs;  // by the views' files and the options
  for (const auto& [kind, views] : in.kinds)
    for (const option_set& o : option_sets()) {
      std::vector<std::string> options = o.args;
      for (std::string& a : options)
        if (a == "--evaluate=EVALUATED") a = "--evaluate=" + evaluated;
      const std::string what = kind + ", " + o.name;
      std::string outputs[2];
      for (int t = 0; t < 2; ++t) {
        const std::string threads = t == 0 ? "--threads=1" : "--threads=4";
        process_result r = run_tool(with(with({threads}, views), options));
        if (r.exit_status != 0) {
          // A refusal is one line, with nothing written.
          EXPECT_EQ(r.exit_status, 1) << what;
          EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
          EXPECT_EQ(r.out, "") << what;
        }
        outputs[t] = std::to_string(r.exit_status) + "\n" + r.out;
      }
      EXPECT_TRUE(outputs[0] == outputs[1]) << what << ": one thread and four differ";
      // The anaglyph to score has the views' size; a squeezed layout's is
      // twice that, which is refused.
      const bool refused =
          o.args[0] == "--evaluate=EVALUATED" && kind.find("half") != std::string::npos;
      EXPECT_EQ(outputs[0].rfind(refused ? "1\n" : "0\n", 0), 0u) << what;
      if (!o.text) {
        EXPECT_EQ(outputs[0].substr(2, 3), "P6\n") << what;
      }
      const auto two = in.as_two_files.find(kind);
      if (two == in.as_two_files.end()) continue;
      // JPEG views as two files are the decoded views; PNM as they are.
      const std::string from_two_files = run_tool(with(two->second, options)).out;
      EXPECT_TRUE(outputs[0].substr(2) == from_two_files) << what << ": not what two files give";
    }
}

// Frame streams: two frames of each kind that streams hold, and each option
// that makes pictures: the stream gives its frames' pictures one by one.
TEST(combinations, of_frame_streams_give_each_frame_as_alone) {
  inputs in;
  const std::string l2 = in.dir.write("l2.ppm", read_file(in.left) + read_file(in.right));
  const std::string r2 = in.dir.write("r2.ppm", read_file(in.right) + read_file(in.left));
  in.dir.write("l2.ppmx", read_file(in.left) + read_file(in.left));
  in.dir.write("r2.ppmx", read_file(in.right) + read_file(in.right));
  const std::string sbs = in.dir.path("sbs.ppm");
  const std::string sbs2 = in.dir.write("sbs2.ppm", read_file(sbs) + read_file(sbs));
  const struct {
    const char* what;
    std::vector<std::string> stream, first, second;
  } streams[] = {
      {"two files", {l2, r2}, {in.left, in.right}, {in.right, in.left}},
      {"two files, one frame twice",
       {l2 + "x", r2 + "x"},
       {in.left, in.right},
       {in.left, in.right}},
      {"side by side", {"--layout=sbs", sbs2}, {"--layout=sbs", sbs}, {"--layout=sbs", sbs}},
  };
  for (const auto& s : streams)
    for (const option_set& o : option_sets()) {
      // Measured on the first frame, an alignment is kept for the stream.
      const bool measured = o.args[0].rfind("--align", 0) == 0;
      if (o.text || (measured && s.first != s.second)) continue;
      for (const char* threads : {"--threads=1", "--threads=4"}) {
        const std::string what = std::string(s.what) + ", " + o.name + ", " + threads;
        process_result r = run_tool(with(with({"--frames", threads}, s.stream), o.args));
        ASSERT_EQ(r.exit_status, 0) << what << ": " << r.err;
        const std::string one = run_tool(with(with({threads}, s.first), o.args)).out;
        const std::string two = run_tool(with(with({threads}, s.second), o.args)).out;
        EXPECT_TRUE(r.out == one + two) << what;
      }
      // Every frame measured: identical frames keep one alignment.
      if (o.args == std::vector<std::string>{"--align"}) {
        const std::string same = in.dir.write("same.ppm", read_file(sbs) + read_file(sbs));
        process_result each = run_tool({"--frames", "--layout=sbs", "--align=each", same});
        ASSERT_EQ(each.exit_status, 0) << each.err;
        const std::string alone = run_tool({"--layout=sbs", "--align", sbs}).out;
        EXPECT_TRUE(each.out == alone + alone) << s.what;
      }
    }
}

}  // namespace
