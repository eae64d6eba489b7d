// --output-layout: the pair written back instead of an anaglyph. Each
// layout against its definition from the two views (joined, squeezed by the
// mean of each two pixels, rounded up at a half), the views as read for no
// correction, the corrected views as the anaglyph's own rows are, and an
// MPO as Pillow and exiftool read one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

// Shifts the sample picture's pixels left by seed places, wrapping from the front to the end, so
// two seeds give views of equal size and depth whose pixels stand in different places. In a 15 by
// 9 picture of 135 pixels, seed 3 moves pixel 3 to the front. The picture needs at least one
// pixel, because the shift is taken modulo the pixel count.
test_image picture(int width, int height, unsigned maxval, int seed) {
  test_image p = sample_picture(width, height, maxval, false);
  std::rotate(p.pixels.begin(), p.pixels.begin() + seed % p.pixels.size(), p.pixels.end());
  return p;
}

// Adding 1 before the integer division rounds a half up: 2 and 3 give 6 / 2 = 3, while 2 and 4
// give 7 / 2, cut to 3, their exact mean.
rgb_pixel mean(const rgb_pixel& a, const rgb_pixel& b) {
  return {(a.r + b.r + 1) / 2, (a.g + b.g + 1) / 2, (a.b + b.b + 1) / 2};
}

// Takes a row of a, then the same row of b, so both need the same height; the depth is a's. Two
// views 15 wide give rows of 30.
test_image beside(const test_image& a, const test_image& b) {
  test_image out{a.width + b.width, a.height, a.maxval, {}};
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) out.pixels.push_back(a.pixels[y * a.width + x]);
    for (int x = 0; x < b.width; ++x) out.pixels.push_back(b.pixels[y * b.width + x]);
  }
  return out;
}

// Pixels are stored row after row with no padding, so appending all of b puts it below a. This
// holds only when both have the same width.
test_image above(const test_image& a, const test_image& b) {
  test_image out{a.width, a.height + b.height, a.maxval, a.pixels};
  out.pixels.insert(out.pixels.end(), b.pixels.begin(), b.pixels.end());
  return out;
}

// The integer division drops the last column of an odd width: 15 columns become 7, made from
// columns 0 to 13. A view one column wide would become a picture of no columns, which the tool is
// expected to refuse in the last test.
test_image half_width(const test_image& a) {
  test_image out{a.width / 2, a.height, a.maxval, {}};
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width / 2; ++x)
      out.pixels.push_back(mean(a.pixels[y * a.width + 2 * x], a.pixels[y * a.width + 2 * x + 1]));
  return out;
}

// The same for rows: 9 rows become 4, output row 3 being the mean of rows 6 and 7, and row 8 is
// dropped.
test_image half_height(const test_image& a) {
  test_image out{a.width, a.height / 2, a.maxval, {}};
  for (int y = 0; y < a.height / 2; ++y)
    for (int x = 0; x < a.width; ++x)
      out.pixels.push_back(
          mean(a.pixels[2 * y * a.width + x], a.pixels[(2 * y + 1) * a.width + x]));
  return out;
}

// Every layout of two views as read, 8 and 16 bits, odd sizes too, on one
// thread and several (the packed and the pixel rows).
TEST(output_layout, writes_the_views_as_read_in_every_layout) {
  scratch_dir dir;
  for (const unsigned maxval : {255u, 65535u}) {
    // Odd in both directions, so the half layouts have a column or a row to drop; the different
    // seeds make views written in the wrong order show.
    const test_image left = picture(15, 9, maxval, 3), right = picture(15, 9, maxval, 40);
    const std::string l = dir.write("l.ppm", encode_pnm(left, '6'));
    const std::string r = dir.write("r.ppm", encode_pnm(right, '6'));
    // Each view is halved before the two are joined. Halving the joined 30 columns would give 15
    // instead of 14, one of them mixing the left view's last column with the right view's first.
    const struct {
      const char* layout;
      test_image expected;
    } cases[] = {
        {"sbs", beside(left, right)},
        {"sbs-rl", beside(right, left)},
        {"tb", above(left, right)},
        {"tb-rl", above(right, left)},
        {"sbs-half", beside(half_width(left), half_width(right))},
        {"tb-half", above(half_height(left), half_height(right))},
    };
    for (const auto& c : cases)
      for (const char* threads : {"--threads=1", "--threads=4"}) {
        process_result got = run_tool({std::string("--output-layout=") + c.layout, threads, l, r});
        ASSERT_EQ(got.exit_status, 0) << c.layout << ": " << got.err;
        // The whole file is compared, so a wrong size or maxval in the header fails as well as a
        // wrong pixel.
        EXPECT_TRUE(got.out == encode_pnm(c.expected, '6')) << c.layout << " " << maxval;
      }
    // Two files: the views themselves.
    const std::string name = dir.path("views.ppm");
    // The suffix goes before the extension, so views.ppm names views_L.ppm and views_R.ppm.
    process_result got = run_tool({"--output-layout=separate", l, r, "-o", name});
    ASSERT_EQ(got.exit_status, 0) << got.err;
    EXPECT_TRUE(read_file(dir.path("views_L.ppm")) == encode_pnm(left, '6'));
    EXPECT_TRUE(read_file(dir.path("views_R.ppm")) == encode_pnm(right, '6'));
  }
}

// With corrections, the views written are the rows an anaglyph is made of:
// the same as each view copied alone through a mixing matrix.
TEST(output_layout, writes_the_corrected_views_the_anaglyph_is_made_of) {
  scratch_dir dir;
  const std::string l = SAMPLE_DIR "/aloe-left.ppm", r = SAMPLE_DIR "/aloe-right.ppm";
  // Each line makes one output channel from six samples, the right view's three first and then the
  // left's. Ones in the last three columns therefore copy the left view unchanged.
  const std::string left_alone = dir.write("left.txt", "0 0 0 1 0 0\n0 0 0 0 1 0\n0 0 0 0 0 1\n");
  const std::string right_alone = dir.write("right.txt", "1 0 0 0 0 0\n0 1 0 0 0 0\n0 0 1 0 0 0\n");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--align", "--crop"},
        {"--rotate=1.5", "--scale=1.01", "--vertical=-3", "--crop"},
        {"--vertical=4"}}) {
    for (const char* offset : {"0", "12"}) {
      // All three runs share the corrections and the offset and differ only in what they write, so
      // a difference in the bytes comes from the output layout.
      std::vector<std::string> views = options, left = options, right = options;
      views.insert(views.end(),
                   {"--output-layout=separate", l, r, offset, "-o", dir.path("v.ppm")});
      left.insert(left.end(), {"--matrix=" + left_alone, l, r, offset});
      right.insert(right.end(), {"--matrix=" + right_alone, l, r, offset});
      process_result written = run_tool(views);
      // The next rounds write to the same two names, so a failed run must end the test here,
      // before files of an earlier round are compared.
      ASSERT_EQ(written.exit_status, 0) << written.err;
      EXPECT_TRUE(read_file(dir.path("v_L.ppm")) == run_tool(left).out) << options[0] << offset;
      EXPECT_TRUE(read_file(dir.path("v_R.ppm")) == run_tool(right).out) << options[0] << offset;
    }
  }
}

// An MPO: Pillow opens it as two frames, the views as a JPEG of each would
// hold them; exiftool reads its MP index.
TEST(output_layout, mpo_is_read_by_pillow_and_exiftool) {
  NEED_FORMAT("JPEG");
  NEED(python_imports("PIL"), "Pillow");
  NEED(::access("/usr/bin/exiftool", X_OK) == 0, "exiftool");
  scratch_dir dir;
  const std::string l = SAMPLE_DIR "/aloe-left.ppm", r = SAMPLE_DIR "/aloe-right.ppm";
  const std::string mpo = dir.path("pair.mpo");
  process_result got = run_tool({"--output-layout=mpo", "--quality=90", l, r, "-o", mpo});
  ASSERT_EQ(got.exit_status, 0) << got.err;
  // Same quality as the MPO above: at another one the JPEG losses would differ and the pixels
  // could not match.
  ASSERT_EQ(run_tool({"--output-layout=separate", "--quality=90", l, r, "-o", dir.path("v.jpg")})
                .exit_status,
            0);
  const std::string frames = python_helper_says(
      TESTS_DIR "/camera_helper.py", {"frames", mpo, dir.path("f0.ppm"), dir.path("f1.ppm")});
  // The first frame must be the left view and the second the right.
  for (const auto& [frame, view] :
       {std::pair{"f0.ppm", "v_L.jpg"}, std::pair{"f1.ppm", "v_R.jpg"}}) {
    // The separate JPEGs are decoded by the same helper as the MPO's frames, so no difference
    // between decoders can enter the comparison.
    python_helper_says(TESTS_DIR "/camera_helper.py",
                       {"dump", dir.path(view), dir.path(std::string(view) + ".ppm")});
    EXPECT_TRUE(read_file(dir.path(frame)) == read_file(dir.path(std::string(view) + ".ppm")))
        << frame;
  }
  // Giving -s twice makes exiftool print plain "Name: value" lines, the form searched for below.
  process_result tags = run_process("/usr/bin/exiftool", {"-s", "-s", "-MPF:all", mpo});
  EXPECT_NE(tags.out.find("NumberOfImages: 2"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("MPImageType: Multi-frame Disparity"), std::string::npos) << tags.out;
  // The tool reads it back as the pair it wrote.
  EXPECT_EQ(run_tool({mpo, "5"}).out,
            run_tool({dir.path("v_L.jpg"), dir.path("v_R.jpg"), "5"}).out);
}

// A batch writes each pair in the layout; frame streams each frame.
TEST(output_layout, works_in_a_batch_and_on_frame_streams) {
  NEED_FORMAT("JPEG");
  scratch_dir dir;
  std::filesystem::create_directory(dir.path("in"));
  const std::string l = dir.write("in/a_L.ppm", encode_pnm(picture(12, 6, 255, 1), '6'));
  const std::string r = dir.write("in/a_R.ppm", encode_pnm(picture(12, 6, 255, 20), '6'));
  // Uncorrected 8-bit views written as PPM must come back byte for byte, so the inputs themselves
  // serve as the expected files.
  process_result batch = run_tool({"--batch", "--output-layout=separate", "--output-format=ppm",
                                   "--output-dir=" + dir.path("out"), l, r});
  ASSERT_EQ(batch.exit_status, 0) << batch.err;
  EXPECT_TRUE(read_file(dir.path("out/a_L.ppm")) == read_file(l));
  EXPECT_TRUE(read_file(dir.path("out/a_R.ppm")) == read_file(r));
  batch = run_tool({"--batch", "--output-layout=mpo", "--output-dir=" + dir.path("mpo"), l, r});
  ASSERT_EQ(batch.exit_status, 0) << batch.err;
  // Only the name is checked, formed from what a_L and a_R share; the test above covers an MPO's
  // contents.
  EXPECT_TRUE(std::filesystem::exists(dir.path("mpo/a.mpo")));
  // Two frames in each stream: the output is each frame's pair.
  const test_image f1 = picture(8, 4, 255, 2), f2 = picture(8, 4, 255, 9);
  // Four different seeds, so a frame paired with the wrong partner or written out of turn changes
  // the output.
  const test_image g1 = picture(8, 4, 255, 5), g2 = picture(8, 4, 255, 13);
  // A stream is simply whole pictures one after another, each with its own header.
  const std::string lefts = dir.write("lefts", encode_pnm(f1, '6') + encode_pnm(f2, '6'));
  const std::string rights = dir.write("rights", encode_pnm(g1, '6') + encode_pnm(g2, '6'));
  process_result frames = run_tool({"--frames", "--output-layout=tb", lefts, rights});
  ASSERT_EQ(frames.exit_status, 0) << frames.err;
  EXPECT_TRUE(frames.out == encode_pnm(above(f1, g1), '6') + encode_pnm(above(f2, g2), '6'));
}

TEST(output_layout, refuses_what_makes_an_anaglyph_and_files_it_cannot_write) {
  scratch_dir dir;
  const std::string p = dir.write("p.ppm", encode_pnm(picture(8, 4, 255, 1), '6'));
  // One column wide, or below one row high, so that halving leaves nothing; the other side is long
  // enough to halve.
  const std::string narrow = dir.write("narrow.ppm", encode_pnm(picture(1, 4, 255, 1), '6'));
  const std::string flat = dir.write("flat.ppm", encode_pnm(picture(8, 1, 255, 1), '6'));
  const struct {
    std::vector<std::string> args;
    // A string and not a literal, since the last two messages begin with paths known only at run
    // time.
    std::string said;
  } cases[] = {
      {{"--output-layout=sbs", "--method=dubois", p, p},
       "--output-layout=sbs writes the pair itself, not an anaglyph: --method is for anaglyphs"},
      {{"--output-layout=tb", "--swap", p, p},
       "--output-layout=tb writes the pair itself, not an anaglyph: --swap is for anaglyphs"},
      {{"--output-layout=sbs", "--measure", p, p},
       "--output-layout=sbs writes a picture of the pair: --measure writes none"},
      {{"--output-layout=separate", p, p},
       "--output-layout=separate writes two files: give -o NAME.png for NAME_L.png and "
       "NAME_R.png"},
      {{"--output-layout=mpo", "--frames", p, p},
       "an MPO holds one pair: write the frames of --frames in another layout"},
      {{"--output-layout=mpo", "--output-format=png", p, p},
       "an MPO holds JPEGs: --output-format=png cannot be one"},
      {{"--output-layout=side", p, p},
       "unknown --output-layout value 'side' (allowed: sbs, sbs-rl, tb, tb-rl, sbs-half, "
       "tb-half, mpo, separate or wiggle)"},
      {{"--output-layout=sbs-half", narrow, narrow, "0"},
       narrow + " and " + narrow +
           ": --output-layout=sbs-half squeezes each view to half its width, and a view one "
           "column wide has no half: give --output-layout=sbs"},
      {{"--output-layout=tb-half", flat, flat, "0"},
       flat + " and " + flat +
           ": --output-layout=tb-half squeezes each view to half its height, and a view one "
           "row high has no half: give --output-layout=tb"},
  };
  for (const auto& c : cases) expect_refused(c.args, c.said);
}

}  // namespace
