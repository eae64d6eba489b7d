// Both views in one picture, and streams of frames, through the real binary:
// each layout against the same views given as two files, from a file and
// from a pipe; frames in lockstep; and the errors of both.
#include <gtest/gtest.h>

#include <algorithm>

#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

// Copies a rectangle row by row. It does no bounds check, so the rectangle must lie inside the
// image.
test_image crop(const test_image& image, int x0, int y0, int width, int height) {
  test_image out{width, height, image.maxval, {}};
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x)
      out.pixels.push_back(image.pixels[static_cast<size_t>(y) * image.width + x]);
  return out;
}

// a beside b, or a above b.
test_image join(const test_image& a, const test_image& b, bool side_by_side) {
  // Only the size of a is used, so b must have the same width and height. Two views of 9 x 8
  // become 18 x 8 side by side or 9 x 16 stacked.
  test_image out{
      side_by_side ? a.width * 2 : a.width, side_by_side ? a.height : a.height * 2, a.maxval, {}};
  // Pixels are stored row by row, so stacking is just one list after the other.
  if (!side_by_side) {
    out.pixels = a.pixels;
    out.pixels.insert(out.pixels.end(), b.pixels.begin(), b.pixels.end());
    return out;
  }
  // Side by side, each output row is row y of a followed by row y of b, so the two lists have to
  // be interleaved.
  for (int y = 0; y < a.height; ++y)
    for (const test_image* half : {&a, &b})
      for (int x = 0; x < a.width; ++x)
        out.pixels.push_back(half->pixels[static_cast<size_t>(y) * a.width + x]);
  return out;
}

// The documented stretch: every pixel (row) twice.
test_image doubled(const test_image& image, bool columns) {
  // Halving the output index with integer division repeats each source pixel: output columns 0 and
  // 1 both read column 0, and 2 and 3 read column 1. Only one direction is stretched at a time.
  test_image out{columns ? image.width * 2 : image.width,
                 columns ? image.height : image.height * 2,
                 image.maxval,
                 {}};
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      out.pixels.push_back(image.pixels[static_cast<size_t>(columns ? y : y / 2) * image.width +
                                        (columns ? x / 2 : x)]);
  return out;
}

// The name goes to the tool and the flags tell the test how to build the picture, so the two must
// describe the same layout.
struct layout_case {
  const char* name;
  bool side_by_side, right_first, squeezed;
};

// In the names, -rl stands for right_first, which in a top-bottom layout puts the right view on
// top, and -half stands for squeezed.
constexpr layout_case layouts[] = {
    {"sbs", true, false, false},     {"sbs-rl", true, true, false},
    {"sbs-half", true, false, true}, {"sbs-half-rl", true, true, true},
    {"tb", false, false, false},     {"tb-rl", false, true, false},
    {"tb-half", false, false, true}, {"tb-half-rl", false, true, true},
};

// The magic digit is used for the pair and for the separate files alike, so the two sides of a
// comparison differ only in how the views are stored.
struct depth_case {
  const char* name;
  char magic;
  unsigned maxval;
};

class every_layout : public ::testing::TestWithParam<depth_case> {};

// The expected bytes come from the tool itself, run on two files, so this test shows that layouts
// agree with separate files and not that the mixing is right. Each depth takes 72 runs: 8 layouts,
// 3 sets of options, and a reference, a file and a pipe for each.
TEST_P(every_layout, gives_the_bytes_of_the_same_views_as_two_files) {
  const depth_case& d = GetParam();
  // Views of 18 x 8; squeezed views are 9 x 8 or 18 x 4.
  test_image left = sample_picture(18, 8, d.maxval, false);
  test_image right = sample_picture(18, 8, d.maxval, false);
  std::reverse(right.pixels.begin(), right.pixels.end());
  scratch_dir dir;
  for (const layout_case& l : layouts) {
    // A squeezed view is cut out of the sample and not shrunk from it. Any picture of the stored
    // size will do, because the expected views are stretched from this same cut.
    const test_image stored_left =
        l.squeezed ? crop(left, 0, 0, l.side_by_side ? 9 : 18, l.side_by_side ? 8 : 4) : left;
    const test_image stored_right =
        l.squeezed ? crop(right, 0, 0, l.side_by_side ? 9 : 18, l.side_by_side ? 8 : 4) : right;
    // right_first changes only the places in the picture. The expected run always gets the left
    // view first, so the tool has to undo the order.
    const test_image picture = l.right_first ? join(stored_right, stored_left, l.side_by_side)
                                             : join(stored_left, stored_right, l.side_by_side);
    const std::string pair = dir.write("pair", encode_pnm(picture, d.magic));
    // These are the views the tool should see after stretching. A stored 9 x 8 or 18 x 4 becomes
    // 18 x 8 again, the size of the unsqueezed case.
    const test_image view_left = l.squeezed ? doubled(stored_left, l.side_by_side) : left;
    const test_image view_right = l.squeezed ? doubled(stored_right, l.side_by_side) : right;
    const std::string left_file = dir.write("left", encode_pnm(view_left, d.magic));
    const std::string right_file = dir.write("right", encode_pnm(view_right, d.magic));
    // The set with --swap matters for the -rl layouts, where the order of the views and the order
    // of the eyes could be confused or cancel each other.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--method=dubois", "--swap"}, {"--method=half-color"}}) {
      std::vector<std::string> two = options, one = options;
      two.insert(two.end(), {left_file, right_file, "5"});
      // The picture must stay the last argument but one, because the run from a pipe replaces it
      // by position with "-".
      one.insert(one.end(), {std::string("--layout=") + l.name, pair, "5"});
      const std::string what = std::string(l.name) + (options.empty() ? "" : " " + options[0]);
      process_result expected = run_tool(two);
      ASSERT_EQ(expected.exit_status, 0) << what << ": " << expected.err;
      process_result from_file = run_tool(one);
      EXPECT_EQ(from_file.exit_status, 0) << what << ": " << from_file.err;
      EXPECT_TRUE(from_file.out == expected.out) << what << " from a file";
      // From a pipe, a top-bottom picture is held half in memory instead.
      process_options piped;
      piped.stdin_through_pipe = true;
      piped.stdin_data = read_file(pair);
      one[one.size() - 2] = "-";
      process_result from_pipe = run_tool(one, piped);
      EXPECT_EQ(from_pipe.exit_status, 0) << what << ": " << from_pipe.err;
      EXPECT_TRUE(from_pipe.out == expected.out) << what << " from a pipe";
    }
  }
}

// The name of each case goes into the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    depths, every_layout,
    ::testing::Values(depth_case{"raw_8_bit", '6', 255}, depth_case{"raw_16_bit", '6', 65535},
                      depth_case{"plain_maxval_1000", '3', 1000}, depth_case{"raw_pgm", '5', 255}),
    [](const ::testing::TestParamInfo<depth_case>& info) { return std::string(info.param.name); });

// A picture of odd size (as a camera or an editor may leave one) splits into
// two views with its middle column (row) left out, and says so once: the
// same anaglyph as the two views given as files, full and squeezed, from a
// file and from a pipe.
// Views read in the wrong layout (a side-by-side picture as top-bottom,
// or the other way round) hardly look alike: the run says so once and
// asks whether the layout is right; the right layout says nothing, and a
// failure to align asks it too.
TEST(layout, that_is_wrong_is_questioned) {
  scratch_dir dir;
  // The verdict depends on how alike the views look, so this test takes a sample stereo pair from
  // disk where the others use generated pictures.
  const test_image left = read_with_library(SAMPLE_DIR "/aloe-left.ppm");
  const test_image right = read_with_library(SAMPLE_DIR "/aloe-right.ppm");
  const std::string sbs = dir.write("sbs.ppm", encode_pnm(join(left, right, true), '6'));
  const std::string tb = dir.write("tb.ppm", encode_pnm(join(left, right, false), '6'));
  // The file member is a reference to sbs or tb above, so those strings must outlive the table.
  const struct {
    const char* layout;
    const std::string& file;
    bool questioned;
  } cases[] = {
      {"--layout=sbs", sbs, false},
      {"--layout=tb", tb, false},
      {"--layout=tb", sbs, true},
      {"--layout=sbs-rl", tb, true},
  };
  for (const auto& c : cases) {
    // The anaglyph goes to a file because only the exit status and the messages matter here. A
    // doubtful layout is a warning, so the run still ends with 0.
    process_result r = run_tool({c.layout, c.file, "0", "-o", dir.path("out.ppm")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Both parts must be there: the finding, and the question that repeats the option just as it
    // was given. For the two right layouts neither a full nor a partial question counts as asked.
    const bool asked =
        r.err.find("the two views hardly match") != std::string::npos &&
        r.err.find("; is " + std::string(c.layout) + " right?\n") != std::string::npos;
    EXPECT_EQ(asked, c.questioned) << c.layout << " " << c.file << ": " << r.err;
  }
  // With --align the tool must match the views itself, so the same wrong layout that was only a
  // warning above is now an error with status 1.
  const process_result r = run_tool({"--align", "--layout=tb", sbs, "-o", dir.path("out.ppm")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("cannot align the views"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; is --layout=tb right?\n"), std::string::npos) << r.err;
}

TEST(layout, of_an_odd_size_leaves_the_middle_out) {
  scratch_dir dir;
  const test_image left = sample_picture(8, 6, 255, false);
  // The middle is a single column of 6 pixels, one for each row, so beside works only for views of
  // at most 6 rows.
  test_image right = left, middle = sample_picture(1, 6, 255, false);
  std::reverse(right.pixels.begin(), right.pixels.end());
  // Puts the extra column between the views: 8 + 1 + 8 gives the odd width of 17.
  const auto beside = [&](const test_image& a, const test_image& b) {
    test_image out{a.width + 1 + b.width, a.height, 255, {}};
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) out.pixels.push_back(a.pixels[y * a.width + x]);
      out.pixels.push_back(middle.pixels[y]);
      for (int x = 0; x < b.width; ++x) out.pixels.push_back(b.pixels[y * b.width + x]);
    }
    return out;
  };
  // Puts a copy of the first row of a between the views, so 6 + 1 + 6 gives the odd height of 13.
  const auto above = [&](const test_image& a, const test_image& b) {
    test_image out{a.width, a.height * 2 + 1, 255, a.pixels};
    out.pixels.insert(out.pixels.end(), a.pixels.begin(), a.pixels.begin() + a.width);
    out.pixels.insert(out.pixels.end(), b.pixels.begin(), b.pixels.end());
    return out;
  };
  const std::string l = dir.write("l", encode_pnm(left, '6'));
  const std::string r = dir.write("r", encode_pnm(right, '6'));
  // All four layouts hold the same two views, so one run on separate files serves as the reference
  // for each of them.
  const std::string expected = run_tool({l, r, "3"}).out;
  ASSERT_FALSE(expected.empty());
  const struct {
    const char* layout;
    test_image picture;
    const char* said;
  } cases[] = {
      {"sbs", beside(left, right), "a side-by-side picture of odd width (17)"},
      {"sbs-rl", beside(right, left), "a side-by-side picture of odd width (17)"},
      {"tb", above(left, right), "a top-bottom picture of odd height (13)"},
      {"tb-rl", above(right, left), "a top-bottom picture of odd height (13)"},
  };
  for (const auto& c : cases) {
    const std::string pair = dir.write("pair", encode_pnm(c.picture, '6'));
    // Each picture is read by name and from a pipe, since the two ways of reading must leave out
    // the same column or row.
    for (const bool piped : {false, true}) {
      process_options how;
      how.stdin_through_pipe = piped;
      if (piped) how.stdin_data = read_file(pair);
      process_result got =
          run_tool({std::string("--layout=") + c.layout, piped ? "-" : pair, "3"}, how);
      EXPECT_EQ(got.exit_status, 0) << c.layout << ": " << got.err;
      EXPECT_TRUE(got.out == expected) << c.layout << (piped ? " from a pipe" : "");
      const std::string name = piped ? "standard input" : pair;
      // The whole error stream is compared, so the warning must come exactly once and alone. It
      // names the file, or "standard input" for a pipe, and says column for layouts starting with
      // s and row for the others.
      EXPECT_EQ(got.err, "anaglyph: warning: " + name + ": " + c.said + ": its middle " +
                             (c.layout[0] == 's' ? "column" : "row") + " is left out\n");
    }
  }
  // Squeezed: each view of 4 columns stretched back to 8.
  test_image narrow{4, 6, 255, {}}, narrow_right{4, 6, 255, {}};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) {
      // Takes the left 4 columns of each 8-column view. With the middle column the squeezed
      // picture is 4 + 1 + 4 = 9 wide, so the column must be dropped before the views are
      // stretched.
      narrow.pixels.push_back(left.pixels[y * 8 + x]);
      narrow_right.pixels.push_back(right.pixels[y * 8 + x]);
    }
  // The copies keep the height and maxval. Their width is then set to 8 and their pixels are built
  // anew, with x / 2 repeating each narrow column.
  test_image wide = narrow, wide_right = narrow_right;
  wide.width = wide_right.width = 8;
  wide.pixels.clear();
  wide_right.pixels.clear();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      wide.pixels.push_back(narrow.pixels[y * 4 + x / 2]);
      wide_right.pixels.push_back(narrow_right.pixels[y * 4 + x / 2]);
    }
  const std::string squeezed_expected =
      run_tool({dir.write("wl", encode_pnm(wide, '6')),
                dir.write("wr", encode_pnm(wide_right, '6')), "3"})
          .out;
  const std::string squeezed = dir.write("sq", encode_pnm(beside(narrow, narrow_right), '6'));
  process_result got = run_tool({"--layout=sbs-half", squeezed, "3"});
  EXPECT_EQ(got.exit_status, 0) << got.err;
  EXPECT_TRUE(got.out == squeezed_expected);
  // With a layout there is one input: two files are one too many.
  process_result r2 = run_tool({"--layout=sbs", squeezed, squeezed, "0"});
  // The usage line is the one for layouts, with a single pairfile, and not the general one with
  // two files.
  EXPECT_EQ(r2.exit_status, 1);
  EXPECT_EQ(r2.err, "usage: anaglyph --layout=LAYOUT pairfile [horizontal_offset]\n");
}

// A stream of frames: pictures of the given sizes, each different.
std::string frames_of(const std::vector<std::pair<int, int>>& sizes, unsigned maxval, char magic,
                      int seed) {
  std::string stream;
  for (const auto& [width, height] : sizes) {
    // The maxval is the same for all frames of a stream, while the size may change from one to the
    // next.
    test_image frame = sample_picture(width, height, maxval, false);
    // Each frame is turned by one pixel more than the one before, so frames of equal size still
    // differ and a repeated or skipped one is noticed. With seed 1 the first two 12 x 4 frames are
    // turned by 1 and 2 of their 48 pixels. A size without pixels would divide by zero.
    std::rotate(frame.pixels.begin(), frame.pixels.begin() + (seed++ % frame.pixels.size()),
                frame.pixels.end());
    stream += encode_pnm(frame, magic);
  }
  return stream;
}

TEST(frames, are_read_in_lockstep_and_each_written_as_it_is_done) {
  scratch_dir dir;
  // Sizes may change between frames when both inputs change together.
  const std::vector<std::pair<int, int>> sizes = {{12, 4}, {12, 4}, {20, 6}, {8, 2}};
  // The left stream is raw and the right one plain, so their frames differ in bytes and the two
  // inputs cannot be advanced by the same amount.
  const std::string left = frames_of(sizes, 255, '6', 1), right = frames_of(sizes, 255, '3', 7);
  const std::string left_path = dir.write("left", left), right_path = dir.write("right", right);
  std::string expected;
  size_t left_at = 0, right_at = 0;
  for (size_t f = 0; f < sizes.size(); ++f) {
    // Each frame on its own, as single files.
    const size_t left_size =
        encode_pnm(sample_picture(sizes[f].first, sizes[f].second, 255, false), '6').size();
    const std::string one_left = dir.write("one-left", left.substr(left_at, left_size));
    left_at += left_size;
    // Plain frames have no fixed length, so the next P3 marks the end. The search starts two
    // characters on, past this frame's own magic, and the last frame runs to the end of the
    // stream.
    const size_t right_end = f + 1 < sizes.size() ? right.find("P3", right_at + 2) : right.size();
    const std::string one_right =
        dir.write("one-right", right.substr(right_at, right_end - right_at));
    right_at = right_end;
    process_result one = run_tool({"--method=dubois", one_left, one_right, "4"});
    ASSERT_EQ(one.exit_status, 0) << one.err;
    // The frames are joined with nothing between them, which is also the form the run with
    // --frames must produce.
    expected += one.out;
  }
  process_result all = run_tool({"--frames", "--method=dubois", left_path, right_path, "4"});
  EXPECT_EQ(all.exit_status, 0) << all.err;
  EXPECT_TRUE(all.out == expected);
  // Without --frames, only the first picture is read.
  process_result first = run_tool({"--method=dubois", left_path, right_path, "4"});
  EXPECT_EQ(first.exit_status, 0);
  // The output of the single run must be a beginning of the full stream, and the next check makes
  // sure it is a shorter one.
  EXPECT_EQ(first.out, expected.substr(0, first.out.size()));
  EXPECT_LT(first.out.size(), expected.size());
}

// A file can be read at two places at once, a pipe cannot, so the two runs take different ways to
// the same bytes. Raw and plain streams are both tried.
TEST(frames, of_a_top_bottom_file_are_read_at_two_places_in_step) {
  scratch_dir dir;
  const std::vector<std::pair<int, int>> sizes = {{10, 6}, {10, 6}, {14, 4}};
  for (char magic : {'6', '3'}) {
    const std::string stream = frames_of(sizes, 65535, magic, 3);
    const std::string file = dir.write("tb", stream);
    process_result from_file = run_tool({"--frames", "--layout=tb-rl", file, "2"});
    EXPECT_EQ(from_file.exit_status, 0) << from_file.err;
    process_options piped;
    piped.stdin_through_pipe = true;
    piped.stdin_data = stream;
    process_result from_pipe = run_tool({"--frames", "--layout=tb-rl", "-", "2"}, piped);
    EXPECT_EQ(from_pipe.exit_status, 0) << from_pipe.err;
    EXPECT_TRUE(from_file.out == from_pipe.out) << magic;
    // The first picture is 10 x 6, so each of its views, and the anaglyph made from them, is 3
    // rows high.
    EXPECT_EQ(parse_raw_ppm(from_file.out.substr(0, from_file.out.find("P6", 2))).height, 3);
    size_t images = 0;
    // Counts the headers in the output. The ++at moves past the match just found, or the search
    // would find it for ever.
    for (size_t at = 0; (at = from_file.out.find("P6\n", at)) != std::string::npos; ++at) ++images;
    EXPECT_EQ(images, sizes.size()) << magic;
  }
}

// Frames finished before the fault must still be written in full, so each case checks the size of
// the output as well as the message.
TEST(frames, that_do_not_pair_are_reported_after_the_frames_before) {
  scratch_dir dir;
  const std::vector<std::pair<int, int>> three = {{6, 2}, {6, 2}, {6, 2}};
  const std::string left = dir.write("left", frames_of(three, 255, '6', 1));
  const std::string short_right = dir.write("short", frames_of({{6, 2}, {6, 2}}, 255, '6', 2));
  const std::string resized =
      dir.write("resized", frames_of({{6, 2}, {8, 2}, {6, 2}}, 255, '6', 2));
  std::string cut = frames_of(three, 255, '6', 2);
  // Four bytes less leaves 14 of the 18 bytes in the last row of frame 3, so its first row is
  // still whole.
  cut.resize(cut.size() - 4);
  const std::string truncated = dir.write("truncated", cut);
  // A header of 11 bytes and 12 pixels of 3 bytes make 47 bytes a frame. The output has the same
  // size and format as the inputs, so this counts for it too.
  const size_t frame_bytes = std::string("P6\n6 2\n255\n").size() + 6 * 2 * 3;
  // The short stream is tried on either side and must give the same message, which names the
  // stream that ended first. The resized stream fails at frame 2, so one frame is kept.
  const struct {
    std::string left, right, message;
    size_t frames_kept;
  } cases[] = {
      {left, short_right,
       short_right + " ends after frame 2, but " + left +
           " holds a frame 3: the views have different numbers of frames",
       2},
      {short_right, left,
       short_right + " ends after frame 2, but " + left +
           " holds a frame 3: the views have different numbers of frames",
       2},
      {left, resized,
       left + " is 6x2 raw PPM maxval 255; " + resized +
           " is 8x2 raw PPM maxval 255\nanaglyph: Pictures are not of same size and format",
       1},
      {left, truncated, truncated + ": file ends in row 2 of 2 (expected 4 more bytes of raster)",
       2},
  };
  for (const auto& c : cases) {
    process_result r = run_tool({"--frames", c.left, c.right, "0"});
    EXPECT_EQ(r.exit_status, 1) << c.message;
    EXPECT_EQ(r.err, "anaglyph: " + c.message + "\n");
    // A frame cut in its last row keeps its header and its first row.
    const size_t partial = c.right == truncated ? frame_bytes - 6 * 3 : 0;
    // For the truncated stream this is 2 x 47 bytes plus 47 - 18 = 29 for the header and first row
    // of frame 3, 123 in all. The other cases must end exactly at a frame's end.
    EXPECT_EQ(r.out.size(), c.frames_kept * frame_bytes + partial) << c.message;
  }
}

}  // namespace
