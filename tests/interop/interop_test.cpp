// Files travel between this tool and general image tools: ImageMagick and
// Pillow write what the library reads, read what the tool writes, and carry a
// pair through PNG and back without changing its anaglyph.
#include <gtest/gtest.h>
#include <unistd.h>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"

namespace {

// Absolute paths, so the access checks below look at the very files that run_process starts. The
// scripts given to run_script say plain ffmpeg instead and find it through PATH.
const std::string magick = "/usr/bin/convert";
const std::string python = "/usr/bin/python3";
const std::string pillow_helper = TESTS_DIR "/pillow_helper.py";
const std::string ffmpeg = "/usr/bin/ffmpeg";

bool have_magick() { return ::access(magick.c_str(), X_OK) == 0; }
// The interpreter is looked for first, and && stops there when it is missing, so Python is started
// only where it exists. The import then exits non-zero if Python is there without Pillow.
bool have_pillow() {
  return ::access(python.c_str(), X_OK) == 0 &&
         run_process(python, {"-c", "import PIL"}).exit_status == 0;
}

bool have_ffmpeg() { return ::access(ffmpeg.c_str(), X_OK) == 0; }

// Macros rather than functions, so that NEED expands in the body of the test that asks.
#define REQUIRE_FFMPEG() NEED(have_ffmpeg(), "ffmpeg")
#define REQUIRE_MAGICK() NEED(have_magick(), "ImageMagick")
#define REQUIRE_PILLOW() NEED(have_pillow(), "Pillow for Python")

// ASSERT_EQ leaves only the function it stands in. After a failed command the calling test is
// marked failed but runs on, so later failures in the same test may just follow from this one.
void run_ok(const std::string& program, const std::vector<std::string>& args) {
  process_result r = run_process(program, args);
  ASSERT_EQ(r.exit_status, 0) << program << ": " << r.err;
}

// Our decoding of any file, as the probe writes it out in raw PPM.
test_image decode(const std::string& path) {
  process_result r = run_process(CORVANE_PROBE, {"copy", path});
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns a picture.
  EXPECT_EQ(r.exit_status, 0) << path << ": " << r.err;
  return parse_raw_ppm(r.out);
}

// Equal pictures, possibly on different scales (PBM's 1 against 255).
void expect_same_pixels(const test_image& ours, const test_image& theirs, const std::string& what) {
  // Width, height and pixel count must agree before the loop, which uses one index for both
  // vectors and would otherwise read past the end of the shorter one.
  ASSERT_EQ(ours.width, theirs.width) << what;
  ASSERT_EQ(ours.height, theirs.height) << what;
  ASSERT_EQ(ours.pixels.size(), theirs.pixels.size()) << what;
  for (size_t i = 0; i < ours.pixels.size(); ++i) {
    const rgb_pixel& a = ours.pixels[i];
    const rgb_pixel& b = theirs.pixels[i];
    // Compares a / maxval with b / maxval by cross-multiplying, so nothing is rounded and there is
    // no tolerance. A PBM's 1 of 1 equals 255 of 255, as 1 * 255 == 255 * 1; 128 of 255 equals
    // 32896 of 65535, as both products are 8388480.
    ASSERT_TRUE(uint64_t{a.r} * theirs.maxval == uint64_t{b.r} * ours.maxval &&
                uint64_t{a.g} * theirs.maxval == uint64_t{b.g} * ours.maxval &&
                uint64_t{a.b} * theirs.maxval == uint64_t{b.b} * ours.maxval)
        << what << ": pixel " << i << " is " << a.r << "," << a.g << "," << a.b << " of "
        << ours.maxval << " against " << b.r << "," << b.g << "," << b.b << " of " << theirs.maxval;
  }
}

TEST(magick_files, of_every_form_and_depth_are_read_as_magick_reads_them) {
  REQUIRE_MAGICK();
  scratch_dir dir;
  for (unsigned maxval : {255u, 65535u}) {
    const std::string depth = maxval > 255 ? "16" : "8";
    // A width of 13 is not a multiple of 8, so a P4 row fills two bytes and leaves 3 bits of
    // padding that the reader has to skip.
    std::string source =
        dir.write("source.ppm", encode_pnm(sample_picture(13, 4, maxval, false), '6'));
    // The last entry of each option list is not an option but the format prefix of the output
    // name. "-compress none" is what selects the plain text forms P1, P2 and P3.
    const struct {
      const char* name;
      std::vector<std::string> options;
    } forms[] = {{"P6", {"ppm:"}},
                 {"P3", {"-compress", "none", "ppm:"}},
                 {"P5", {"-colorspace", "gray", "pgm:"}},
                 {"P2", {"-colorspace", "gray", "-compress", "none", "pgm:"}},
                 {"P4", {"-threshold", "50%", "pbm:"}},
                 {"P1", {"-threshold", "50%", "-compress", "none", "pbm:"}}};
    for (const auto& f : forms) {
      const std::string what = std::string(f.name) + " at depth " + depth;
      std::string file = dir.path(std::string(f.name) + "-" + depth);
      std::vector<std::string> args = {source, "-depth", depth};
      // Everything but the prefix is passed as separate arguments, then the prefix is joined to
      // the path. P3 at depth 8 becomes: source, -depth, 8, -compress, none, ppm:<folder>/P3-8.
      args.insert(args.end(), f.options.begin(), f.options.end() - 1);
      args.push_back(f.options.back() + file);
      run_ok(magick, args);
      // The magic number shows that ImageMagick wrote the form asked for. If it wrote P6 in place
      // of P3, the pixels could still agree and the text reader would go untested.
      ASSERT_EQ(read_file(file).substr(0, 2), f.name) << what;
      std::string reference = dir.path("reference.ppm");
      // The reference is decoded from the converted file, not from the source. What the conversion
      // to grey or the threshold loses is gone before either reader starts, so an exact comparison
      // is fair.
      run_ok(magick, {file, "-depth", depth, "ppm:" + reference});
      expect_same_pixels(decode(file), parse_raw_ppm(read_file(reference)), what);
    }
  }
}

TEST(pillow_files, are_read_as_pillow_reads_them) {
  REQUIRE_PILLOW();
  scratch_dir dir;
  std::string source = dir.write("source.ppm", encode_pnm(sample_picture(13, 4, 255, false), '6'));
  const struct {
    const char* mode;
    const char* suffix;
    const char* magic;
  } forms[] = {
      {"RGB", ".ppm", "P6"}, {"L", ".pgm", "P5"}, {"1", ".pbm", "P4"}, {"I;16", ".pgm", "P5"}};
  for (const auto& f : forms) {
    // The mode goes into the file name, with "I;16" written as I16 to keep the semicolon out. L
    // and I;16 share suffix and magic number, so the mode is what tells their files apart.
    std::string file =
        dir.path(std::string("pillow-") + (f.mode[0] == 'I' ? "I16" : f.mode) + f.suffix);
    run_ok(python, {pillow_helper, "save", source, file, f.mode});
    ASSERT_EQ(read_file(file).substr(0, 2), f.magic) << f.mode;
    std::string reference = dir.path("reference.ppm");
    run_ok(python, {pillow_helper, "dump", file, reference});
    expect_same_pixels(decode(file), parse_raw_ppm(read_file(reference)), f.mode);
  }
}

struct stereo_pair {
  // Must stay declared before left and right: members are initialised in the order of declaration,
  // and both paths are made from dir.
  scratch_dir dir;
  std::string left, right;
  explicit stereo_pair(const char* depth)
      : left(dir.path("left.ppm")), right(dir.path("right.ppm")) {
    run_ok(MAKE_STEREO_PAIR, {"--width", "120", "--height", "40", "--depth", depth, left, right});
  }
  // Takes the offset as a number while anaglyph_of takes it as text, so a test that compares the
  // two has to give the same value twice, as 12 and "12".
  test_image expected(int offset) const {
    return expected_anaglyph(parse_raw_ppm(read_file(left)), parse_raw_ppm(read_file(right)),
                             offset);
  }
  // Every call writes to the same name in the folder. Read the contents before calling again on
  // the same pair, or both results will be the later one.
  std::string anaglyph_of(const std::string& l, const std::string& r, const char* offset) const {
    process_result out = run_process(ANAGLYPH_BINARY, {l, r, offset});
    EXPECT_EQ(out.exit_status, 0) << out.err;
    return dir.write("anaglyph.ppm", out.out);
  }
};

TEST(our_output, reads_back_in_magick_as_computed) {
  REQUIRE_MAGICK();
  for (const char* depth : {"8", "16"}) {
    stereo_pair pair(depth);
    std::string ours = pair.anaglyph_of(pair.left, pair.right, "12");
    std::string back = pair.dir.path("back.ppm");
    run_ok(magick, {ours, "-depth", depth, "ppm:" + back});
    expect_same_pixels(parse_raw_ppm(read_file(back)), pair.expected(12),
                       std::string("depth ") + depth);
  }
}

TEST(our_output, reads_back_in_pillow_as_computed) {
  REQUIRE_PILLOW();
  // Depth 8 only: Pillow's RGB mode holds 8 bits a channel, so a 16-bit pair could not come back
  // unchanged.
  stereo_pair pair("8");
  std::string ours = pair.anaglyph_of(pair.left, pair.right, "12");
  std::string back = pair.dir.path("back.ppm");
  run_ok(python, {pillow_helper, "dump", ours, back});
  expect_same_pixels(parse_raw_ppm(read_file(back)), pair.expected(12), "Pillow");
}

TEST(png_round_trip, through_magick_keeps_the_anaglyph) {
  REQUIRE_MAGICK();
  for (const char* depth : {"8", "16"}) {
    stereo_pair pair(depth);
    // Holds the bytes, not the path, because the second anaglyph_of below writes over this file.
    const std::string direct = read_file(pair.anaglyph_of(pair.left, pair.right, "30"));
    std::string left = pair.dir.path("left.png"), right = pair.dir.path("right.png");
    run_ok(magick, {pair.left, left});
    run_ok(magick, {pair.right, right});
    std::string left_back = pair.dir.path("left-back.ppm"),
                right_back = pair.dir.path("right-back.ppm");
    run_ok(magick, {left, "-depth", depth, "ppm:" + left_back});
    run_ok(magick, {right, "-depth", depth, "ppm:" + right_back});
    // Both sides are output of the same binary, so whole files can be compared, header included.
    // PNG is lossless, so a difference means that the samples or their depth changed on the way.
    EXPECT_EQ(read_file(pair.anaglyph_of(left_back, right_back, "30")), direct)
        << "depth " << depth;
  }
}

TEST(png_round_trip, through_pillow_keeps_the_anaglyph) {
  REQUIRE_PILLOW();
  stereo_pair pair("8");
  const std::string direct = read_file(pair.anaglyph_of(pair.left, pair.right, "30"));
  std::string left = pair.dir.path("left.png"), right = pair.dir.path("right.png");
  // The same helper command serves both directions: PPM to PNG here, PNG to PPM below.
  run_ok(python, {pillow_helper, "save", pair.left, left, "RGB"});
  run_ok(python, {pillow_helper, "save", pair.right, right, "RGB"});
  std::string left_back = pair.dir.path("left-back.ppm"),
              right_back = pair.dir.path("right-back.ppm");
  run_ok(python, {pillow_helper, "save", left, left_back, "RGB"});
  run_ok(python, {pillow_helper, "save", right, right_back, "RGB"});
  EXPECT_EQ(read_file(pair.anaglyph_of(left_back, right_back, "30")), direct);
}

TEST(ffmpeg_stereo3d, gives_the_same_colour_anaglyphs_bit_for_bit) {
  // ffmpeg's left view is the left half of a side-by-side frame; its Dubois
  // and colour modes put it behind the first-named filter, which is --swap
  // here, except its amber-blue colour mode (aybc), which puts the left view
  // in blue as the glasses do without --swap.
  REQUIRE_FFMPEG();
  stereo_pair pair("8");
  const struct {
    const char* mode;
    std::vector<std::string> options;
  } modes[] = {
      {"arcd", {"--method=dubois", "--swap"}},
      {"agmd", {"--method=dubois", "--swap", "--glasses=green-magenta"}},
      {"aybd", {"--method=dubois", "--swap", "--glasses=amber-blue"}},
      {"arcc", {"--method=color", "--swap"}},
      {"agmc", {"--method=color", "--swap", "--glasses=green-magenta"}},
      {"aybc", {"--method=color", "--glasses=amber-blue"}},
  };
  for (const auto& m : modes) {
    // hstack puts the two views of 120 columns into one frame of 240, and sbsl tells stereo3d that
    // the left view comes first. The result is 120 x 40 again, the size of our output.
    process_result theirs =
        run_process(ffmpeg, {"-loglevel", "error", "-i", pair.left, "-i", pair.right,
                             "-filter_complex", std::string("[0][1]hstack,stereo3d=sbsl:") + m.mode,
                             "-f", "image2pipe", "-c:v", "ppm", "-"});
    ASSERT_EQ(theirs.exit_status, 0) << m.mode << ": " << theirs.err;
    std::vector<std::string> args = m.options;
    // Offset 0, because the filter chain above does not shift the views against each other.
    args.insert(args.end(), {pair.left, pair.right, "0"});
    process_result ours = run_process(ANAGLYPH_BINARY, args);
    ASSERT_EQ(ours.exit_status, 0) << m.mode << ": " << ours.err;
    // Guards the comparison below, which two empty outputs would also pass.
    EXPECT_EQ(parse_raw_ppm(theirs.out).pixels.size(), 120u * 40u) << m.mode;
    // Compares whole files, so the header must match as well. EXPECT_TRUE keeps a mismatch from
    // printing both binary pictures.
    EXPECT_TRUE(ours.out == theirs.out) << m.mode;
  }
}

// Runs a bash script with $1 the tool, $2 a scratch folder; returns its
// standard output.
std::string run_script(const std::string& script, const std::string& folder) {
  // With pipefail a failure in any stage of a pipeline fails the script; otherwise only the last
  // stage would count. The word "bash" after the script fills $0, which makes the tool $1 and the
  // folder $2. It has to be bash and not sh, as one script uses <( ).
  process_result r = run_process(
      "/bin/bash", {"-c", "set -eo pipefail; " + script, "bash", ANAGLYPH_BINARY, folder});
  EXPECT_EQ(r.exit_status, 0) << script << ": " << r.err;
  return r.out;
}

TEST(ffmpeg_video, through_the_tool_between_two_ffmpegs_matches_ffmpeg_and_single_frames) {
  REQUIRE_FFMPEG();
  scratch_dir dir;
  // Four frames of ffmpeg's test pattern beside a copy shifted by 6 columns.
  run_script(
      "ffmpeg -loglevel error -f lavfi -i testsrc2=size=96x54:rate=10 -frames:v 4 "
      "-filter_complex '[0]split[a][b];[b]crop=iw-6:ih:6:0,pad=iw+6:ih:0:0[c];[a][c]hstack' "
      "-f image2pipe -c:v ppm \"$2/sbs.ppm\"",
      dir.path(""));
  // The README's pipeline, into a lossless video and back out as frames.
  run_script(
      "ffmpeg -loglevel error -i \"$2/sbs.ppm\" -f image2pipe -c:v ppm - "
      "| \"$1\" --frames --layout=sbs --method=dubois --swap - 0 "
      "| ffmpeg -loglevel error -f image2pipe -c:v ppm -framerate 10 -i - -c:v ffv1 "
      "\"$2/anaglyph.mkv\"",
      dir.path(""));
  const std::string ours = run_script(
      "ffmpeg -loglevel error -i \"$2/anaglyph.mkv\" -f image2pipe -c:v ppm -", dir.path(""));
  const std::string theirs = run_script(
      "ffmpeg -loglevel error -f image2pipe -c:v ppm -i \"$2/sbs.ppm\" -vf stereo3d=sbsl:arcd "
      "-f image2pipe -c:v ppm -",
      dir.path(""));
  // Four frames, each a 13-byte header and 96 * 54 * 3 = 15552 bytes of samples: 4 * 15565 =
  // 62260. Once this holds, the equalities below cannot pass on empty or shortened streams.
  ASSERT_EQ(theirs.size(), 4 * (std::string("P6\n96 54\n255\n").size() + 96 * 54 * 3));
  EXPECT_TRUE(ours == theirs);

  // Frame by frame, each single picture through the tool on its own.
  const std::string stream = read_file(dir.path("sbs.ppm"));
  // An even split works because the frames share one size and thus one header length: 14 bytes and
  // 192 * 54 * 3 = 31104 samples, 31118 bytes a frame.
  const size_t frame_size = stream.size() / 4;
  std::string single;
  for (int f = 0; f < 4; ++f) {
    const std::string one = dir.write("one.ppm", stream.substr(f * frame_size, frame_size));
    process_result r =
        run_process(ANAGLYPH_BINARY, {"--layout=sbs", "--method=dubois", "--swap", one, "0"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // A raw PPM stream is just its pictures end to end, so the joined single outputs should equal
    // the output of --frames byte for byte.
    single += r.out;
  }
  EXPECT_TRUE(single == ours);

  // The two-file form, each view cut from the clip by ffmpeg on the fly.
  const std::string two = run_script(
      "\"$1\" --frames --method=dubois --swap "
      "<(ffmpeg -loglevel error -i \"$2/sbs.ppm\" -vf crop=96:54:0:0 -f image2pipe -c:v ppm -) "
      "<(ffmpeg -loglevel error -i \"$2/sbs.ppm\" -vf crop=96:54:96:0 -f image2pipe -c:v ppm -) 0",
      dir.path(""));
  // Bash does not report the exit status of commands inside <( ), so a failed crop would show up
  // here and not in run_script.
  EXPECT_TRUE(two == theirs);
}

}  // namespace

namespace {

TEST(ffmpeg_video, of_png_and_jpeg_frames_gives_every_frame) {
  REQUIRE_FFMPEG();
  // Both formats are asked for up front, since the loop below goes through both codecs.
  NEED_FORMAT("JPEG");
  NEED_FORMAT("PNG");
  scratch_dir dir;
  // Five side-by-side frames, as one stream of PNGs or JPEGs and as single
  // files; --frames reads every image of the stream.
  for (const char* codec : {"png", "mjpeg"}) {
    const std::string extension = std::string(codec) == "png" ? "png" : "jpg";
    // The clip is generated twice with the same source, codec and quality, so the stream and the
    // numbered files hold the same five frames. This matters for JPEG, where another quality would
    // decode to other pixels.
    run_script(std::string("ffmpeg -loglevel error -f lavfi -i testsrc2=size=64x24:rate=10 "
                           "-frames:v 5 -f image2pipe -c:v ") +
                   codec + " -q:v 3 \"$2/stream." + extension +
                   "\" && ffmpeg -loglevel error -f lavfi -i "
                   "testsrc2=size=64x24:rate=10 -frames:v 5 -c:v " +
                   codec + " -q:v 3 \"$2/frame%d." + extension + "\"",
               dir.path(""));
    std::string single;
    // Counts from 1, as ffmpeg numbers the files of a %d pattern.
    for (int f = 1; f <= 5; ++f) {
      process_result r = run_process(
          ANAGLYPH_BINARY, {"--layout=sbs", "--method=dubois",
                            dir.path("frame" + std::to_string(f) + "." + extension), "2"});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      single += r.out;
    }
    process_result all = run_process(
        ANAGLYPH_BINARY,
        {"--frames", "--layout=sbs", "--method=dubois", dir.path("stream." + extension), "2"});
    EXPECT_EQ(all.exit_status, 0) << codec << ": " << all.err;
    // The message gives lengths instead of contents: a dropped frame shows as a shorter output,
    // while equal lengths point to differing pixels.
    EXPECT_TRUE(all.out == single)
        << codec << ": " << all.out.size() << " bytes against " << single.size();
  }
}

}  // namespace
