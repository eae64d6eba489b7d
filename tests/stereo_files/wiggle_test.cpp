// --output-layout=wiggle: the two views in turn as an animation, read back
// by Pillow: its frame count, loop and delays, and its frames against the
// views themselves (exact where a GIF's palette can hold every colour).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

// The tool's own --version text decides, so the phrase looked for must match what it prints word
// for word.
bool wiggles_built_in() {
  return run_tool({"--version"}).out.find("wiggles as GIF and WebP") != std::string::npos;
}

// A macro, so that both NEEDs expand in the body of the test that uses it. The do/while (false)
// makes them one statement that takes a semicolon.
#define NEED_WIGGLES()                                           \
  do {                                                           \
    NEED(wiggles_built_in(), "giflib and libwebp in the build"); \
    NEED(python_imports("PIL"), "Pillow");                       \
  } while (false)

// A view of few colours, each a multiple of 8 (one colour to each of the
// palette's 5-bit bins), at maxval 255 or 65535: 16 bits scaled to 8.
test_image few_colours(int width, int height, unsigned maxval, int seed) {
  test_image p{width, height, maxval, {}};
  // 257 because 255 * 257 = 65535: a level v written as v * 257 comes back as exactly v from
  // to_8_bits. At 16 bits 240 is 61680, and 61680 * 255 / 65535 is 240 again. Any maxval but 255
  // is taken to be 65535.
  const unsigned scale = maxval == 255 ? 1 : 257;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // 60 is 5 * 4 * 3, which share no factor, so each i from 0 to 59 gives its own triple of
      // remainders below: 60 colours at most, well within a GIF's 256. Two seeds that do not
      // differ by a multiple of 60 give pictures that differ at every pixel.
      const unsigned i = static_cast<unsigned>(x * 7 + y * 13 + seed) % 60;
      // The largest levels are 8 * 4 * 6 = 192 for red, 8 * 3 * 10 = 240 for green and 8 * 2 * 15
      // = 240 for blue, so nothing passes 255 before scaling. For example, i = 7 has remainders 2,
      // 3 and 1 and gives 96, 240, 120.
      p.pixels.push_back(
          {8 * (i % 5) * 6 * scale, 8 * (i % 4) * 10 * scale, 8 * (i % 3) * 15 * scale});
    }
  return p;
}

test_image to_8_bits(const test_image& p) {
  test_image out{p.width, p.height, 255, {}};
  for (const rgb_pixel& v : p.pixels) {
    // Half of maxval is added so that the division rounds to the nearest level. At maxval 255 this
    // leaves every sample as it was; at 65535 the largest sum, 65535 * 255 + 32767, still fits in
    // 32 bits.
    const auto eight = [&](uint32_t s) { return (s * 255 + p.maxval / 2) / p.maxval; };
    out.pixels.push_back({eight(v.r), eight(v.g), eight(v.b)});
  }
  return out;
}

// What Pillow says of an animation (format, frame count, loop, delays) and its first two frames,
// held in memory because the next reading in the same directory writes over the frame files.
struct read_back {
  std::string said;  // "GIF 2 0 120,120"
  test_image frames[2];
};

// The helper has to run before the loop, since it writes the frame0.ppm and frame1.ppm that the
// loop parses. The text in said keeps its final newline, so callers compare with one.
read_back read_animation(const scratch_dir& dir, const std::string& file) {
  read_back r;
  r.said =
      python_helper_says(TESTS_DIR "/pillow_helper.py", {"animation", file, dir.path("frame")});
  for (int i = 0; i < 2; ++i)
    r.frames[i] = parse_raw_ppm(read_file(dir.path("frame" + std::to_string(i) + ".ppm")));
  return r;
}

// Few colours: the GIF's frames are the views exactly, 8 and 16 bits, and
// so are a lossless WebP's (--quality=100); the delays and the loop as
// asked. (Lossy WebP is for photographs: below.)
TEST(wiggle, is_read_by_pillow_as_the_two_views_with_their_delays) {
  NEED_WIGGLES();
  scratch_dir dir;
  for (const unsigned maxval : {255u, 65535u}) {
    // Seeds 0 and 9 make the views differ at every pixel, so swapped frames, or one view shown
    // twice, cannot pass a limit of 0.
    const test_image left = few_colours(37, 21, maxval, 0), right = few_colours(37, 21, maxval, 9);
    const std::string l = dir.write("l.ppm", encode_pnm(left, '6'));
    const std::string r = dir.write("r.ppm", encode_pnm(right, '6'));
    // With no --wiggle-delay the expected delay is the tool's default, 120 ms a view. The 0 before
    // the delays is the loop count, which in both formats means without end.
    const struct {
      const char* name;
      std::vector<std::string> options;
      std::string said;
      double most_difference;
    } cases[] = {
        {"w.gif", {}, "GIF 2 0 120,120", 0},
        {"w.gif", {"--wiggle-delay=250"}, "GIF 2 0 250,250", 0},
        {"w.webp", {"--wiggle-delay=80", "--quality=100"}, "WEBP 2 0 80,80", 0},
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"--output-layout=wiggle", l, r, "-o", dir.path(c.name)});
      const process_result made = run_tool(args);
      // Stops here on failure: w.gif is written by two cases and at both depths, so going on could
      // read back the file of an earlier run.
      ASSERT_EQ(made.exit_status, 0) << made.err;
      const read_back got = read_animation(dir, dir.path(c.name));
      EXPECT_EQ(got.said, c.said + "\n") << c.name << maxval;
      const test_image* views[] = {&left, &right};
      for (int i = 0; i < 2; ++i) {
        // The frames come back at 8 bits, so a 16-bit view is scaled down before it is compared.
        const test_image expected = to_8_bits(*views[i]);
        ASSERT_EQ(got.frames[i].width, expected.width);
        ASSERT_EQ(got.frames[i].height, expected.height);
        EXPECT_LE(mean_sample_difference(got.frames[i], expected), c.most_difference)
            << c.name << " frame " << i << " maxval " << maxval;
      }
    }
  }
}

// A photograph: its frames are its corrected views, the very rows the
// anaglyph is made of, as close to them as ImageMagick's GIF (256 colours,
// undithered) and WebP (the same quality) of those views come.
TEST(wiggle, of_a_photograph_is_its_corrected_views_as_close_as_imagemagick_makes_them) {
  NEED_WIGGLES();
  NEED(::access("/usr/bin/convert", X_OK) == 0, "ImageMagick");
  scratch_dir dir;
  const std::string l = SAMPLE_DIR "/aloe-left.ppm", r = SAMPLE_DIR "/aloe-right.ppm";
  const struct {
    std::vector<std::string> options;
    const char* offset;
  } placings[] = {{{}, "12"}, {{"--vertical=3", "--crop"}, "20"}};
  for (const auto& placed : placings) {
    std::vector<std::string> views = placed.options;
    // The reference views are written with the same options and offset as the wiggle, as v_L.ppm
    // and v_R.ppm, which leaves the encoding as the only difference to measure.
    views.insert(views.end(),
                 {"--output-layout=separate", l, r, placed.offset, "-o", dir.path("v.ppm")});
    ASSERT_EQ(run_tool(views).exit_status, 0);
    const test_image expected[] = {parse_raw_ppm(read_file(dir.path("v_L.ppm"))),
                                   parse_raw_ppm(read_file(dir.path("v_R.ppm")))};
    const struct {
      const char* name;
      // The wiggle below is given no --quality, so 92 has to stay equal to the tool's default for
      // WebP, or the two errors are not comparable.
      std::vector<std::string> imagemagick;
    } formats[] = {{"w.gif", {"+dither", "-colors", "256"}}, {"w.webp", {"-quality", "92"}}};
    for (const auto& format : formats) {
      std::vector<std::string> args = placed.options;
      args.insert(args.end(),
                  {"--output-layout=wiggle", l, r, placed.offset, "-o", dir.path(format.name)});
      ASSERT_EQ(run_tool(args).exit_status, 0) << format.name;
      // convert applies its operators to the pictures already read, so the two views come first,
      // then the options, then the output. Two inputs make an animation of two frames, and the
      // "peer-" prefix keeps it from overwriting ours.
      std::vector<std::string> peer = {dir.path("v_L.ppm"), dir.path("v_R.ppm")};
      peer.insert(peer.end(), format.imagemagick.begin(), format.imagemagick.end());
      peer.push_back(dir.path(std::string("peer-") + format.name));
      ASSERT_EQ(run_process("/usr/bin/convert", peer).exit_status, 0);
      const read_back ours = read_animation(dir, dir.path(format.name));
      const read_back theirs = read_animation(dir, dir.path(std::string("peer-") + format.name));
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ours.frames[i].width, expected[i].width) << format.name;
        ASSERT_EQ(ours.frames[i].height, expected[i].height) << format.name;
        const double error = mean_sample_difference(ours.frames[i], expected[i]);
        const double peer_error = mean_sample_difference(theirs.frames[i], expected[i]);
        // The tenth of a level on top of the 10% leaves room where the peer's error is close to
        // zero. A peer error of 2.0 allows 2.3.
        EXPECT_LE(error, 1.1 * peer_error + 0.1)
            << format.name << " frame " << i << ": " << error << " against " << peer_error;
      }
    }
  }
}

// From a picture and its depth, views between the left and the right: each
// the view --depth makes at that share of the depth range, shown forward
// and back.
TEST(wiggle, of_a_picture_and_its_depth_shows_the_views_between) {
  NEED_WIGGLES();
  scratch_dir dir;
  const test_image picture = few_colours(48, 20, 255, 3);
  test_image depth{48, 20, 255, {}};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 48; ++x) {
      // A block of 16x10 pixels at full depth in the middle of a ground at 0, so the depth has
      // edges on all four sides. The three channels are equal because the map is written as a grey
      // P5 file.
      const unsigned v = x >= 16 && x < 32 && y >= 5 && y < 15 ? 255 : 0;
      depth.pixels.push_back({v, v, v});
    }
  const std::string p = dir.write("p.ppm", encode_pnm(picture, '6'));
  const std::string d = "--depth=" + dir.write("d.pgm", encode_pnm(depth, '5'));
  // Three views shown forward and back make four frames, 0 1 2 1: the end views are not repeated,
  // or the picture would pause there.
  const process_result made = run_tool({"--output-layout=wiggle", "--wiggle-frames=3",
                                        "--depth-range=12,0", d, p, "-o", dir.path("w.gif")});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  // The helper is called directly because read_animation loads only two frames, and this animation
  // has four.
  const std::string said = python_helper_says(TESTS_DIR "/pillow_helper.py",
                                              {"animation", dir.path("w.gif"), dir.path("f")});
  EXPECT_EQ(said, "GIF 4 0 120,120,120,120\n");
  const auto frame = [&](int i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".ppm";
    return parse_raw_ppm(read_file(dir.path(name)));
  };
  // Each call overwrites v_R.ppm, so the view is returned parsed. EXPECT is used since a gtest
  // ASSERT cannot stand in a function that returns a value.
  const auto right_view = [&](const std::string& range) {
    EXPECT_EQ(run_tool({"--output-layout=separate", "--depth-range=" + range, d, p, "-o",
                        dir.path("v.ppm")})
                  .exit_status,
              0);
    return parse_raw_ppm(read_file(dir.path("v_R.ppm")));
  };
  EXPECT_TRUE(frame(0).pixels == picture.pixels) << "the picture itself";
  // The middle of three views lies at half the range, and half of 12 is 6.
  EXPECT_TRUE(frame(1).pixels == right_view("6,0").pixels) << "half the depth";
  EXPECT_TRUE(frame(2).pixels == right_view("12,0").pixels) << "the right view";
  EXPECT_TRUE(frame(3).pixels == frame(1).pixels) << "and back";
  // Without this, a depth range that had no effect would pass the comparisons above, as all the
  // views would be alike.
  EXPECT_FALSE(frame(1).pixels == frame(2).pixels);
}

// A batch writes each pair's wiggle as NAME.gif; standard output a GIF
// unless --output-format says webp.
TEST(wiggle, goes_to_a_batch_and_to_standard_output) {
  NEED_WIGGLES();
  scratch_dir dir;
  std::filesystem::create_directory(dir.path("in"));
  const std::string l = dir.write("in/a_L.ppm", encode_pnm(few_colours(12, 6, 255, 1), '6'));
  const std::string r = dir.write("in/a_R.ppm", encode_pnm(few_colours(12, 6, 255, 4), '6'));
  // Only "in" was created above, so the tool has to make the output directory itself. The names
  // a_L and a_R pair up as a, hence a.gif.
  const process_result batch =
      run_tool({"--batch", "--output-layout=wiggle", "--output-dir=" + dir.path("out"), l, r});
  ASSERT_EQ(batch.exit_status, 0) << batch.err;
  EXPECT_EQ(read_animation(dir, dir.path("out/a.gif")).said, "GIF 2 0 120,120\n");
  EXPECT_EQ(run_tool({"--output-layout=wiggle", l, r}).out.substr(0, 6), "GIF89a");
  const std::string webp = run_tool({"--output-layout=wiggle", "--output-format=webp", l, r}).out;
  // A WebP starts with RIFF, four bytes of size, then WEBP; the size varies with the content and
  // is stepped over.
  EXPECT_EQ(webp.substr(0, 4) + webp.substr(8, 4), "RIFFWEBP");
}

// NEED_WIGGLES is left out: these refusals are expected whether or not the build can write
// wiggles.
TEST(wiggle, that_cannot_be_is_one_clear_line_and_nothing_written) {
  scratch_dir dir;
  const std::string p = dir.write("p.ppm", encode_pnm(few_colours(8, 4, 255, 1), '6'));
  // At three bytes a pixel one frame takes 2,520,000 bytes, under the 4 MiB limit (4,194,304), and
  // two take 5,040,000, over it: the refusal depends on both frames being counted.
  const std::string big = dir.write("big.ppm", encode_pnm(few_colours(1200, 700, 255, 1), '6'));
  // One row high and 17 columns over WebP's 16383, so the width alone is at fault.
  const std::string wide = dir.write("wide.ppm", encode_pnm(few_colours(16400, 1, 255, 1), '6'));
  // Most cases aim at this file, which already exists: a refused run must leave its content as it
  // was.
  const std::string out = dir.write("out.gif", "kept");
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{p, p, "-o", out},
       "cannot write " + out +
           ": a GIF here is a wiggle picture of the pair: give --output-layout=wiggle"},
      {{"--output-layout=wiggle", p, p, "-o", dir.path("w.png")},
       "--output-layout=wiggle writes an animation: give -o NAME.gif or NAME.webp (or "
       "--output-format=gif or webp)"},
      {{"--wiggle-delay=100", p, p}, "--wiggle-delay is for --output-layout=wiggle"},
      {{"--output-layout=wiggle", "--wiggle-frames=3", "--depth-scale=0.5", p, p, "-o", out},
       "options --wiggle-frames and --depth-scale cannot be given together: each remakes the "
       "right view"},
      {{"--output-layout=wiggle", "--wiggle-frames=3", "--crop", p, p, "-o", out},
       "--crop leaves out what only one view reaches, which is another width for each view of "
       "--wiggle-frames: give it without --crop"},
      {{"--output-layout=wiggle", "--wiggle-frames=17", p, p},
       "bad --wiggle-frames value '17' (allowed: the views a wiggle shows, from 2 (the pair) to "
       "16)"},
      {{"--output-layout=wiggle", "--wiggle-delay=10", p, p},
       "bad --wiggle-delay value '10' (allowed: milliseconds each view is shown, from 20 to "
       "2000)"},
      {{"--output-layout=wiggle", "--quality=80", p, p, "-o", out},
       "--quality is for JPEG and WebP: a GIF wiggle keeps its 256 colours: give -o NAME.webp"},
      {{"--output-layout=wiggle", "--frames", p, p, "-o", out},
       "a wiggle picture shows one pair: write the frames of --frames in another layout"},
      {{"--output-layout=wiggle", p, p, "-o", dir.path("w.mkv")},
       "a film holds one picture a frame: --output-layout=wiggle cannot be one"},
      {{"--output-layout=wiggle", "--memory-limit=4M", big, big, "-o", out},
       out + ": a wiggle picture holds its 2 frames of 1200x700 whole, more than the memory "
             "limit of 4 MiB: --memory-limit=SIZE raises it"},
      {{"--output-layout=wiggle", wide, wide, "-o", dir.path("w.webp")},
       dir.path("w.webp") + ": a WebP holds pictures up to 16383x16383, and these are 16400x1"},
  };
  // The files are looked at after every case and not once at the end, so a failure shows up at the
  // run that caused it. The last case names w.webp, which must not be left behind even in part.
  for (const auto& c : cases) {
    expect_refused(c.args, c.said);
    EXPECT_EQ(read_file(out), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir.path("w.webp")));
  }
}

}  // namespace
