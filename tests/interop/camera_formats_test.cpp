// JPEG, PNG and MPO files made by outside tools, through the real binary:
// each gives the anaglyph of the same pixels given as PPM; damaged files are
// clean errors; the PNGs the tool writes read back the same elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

#ifdef TEST_WITH_LIBJPEG
#include <jpeglib.h>
#endif

namespace {

const std::string magick = "/usr/bin/convert";
const std::string python = "/usr/bin/python3";
const std::string helper = TESTS_DIR "/camera_helper.py";

bool have_pillow() {
  return ::access(python.c_str(), X_OK) == 0 &&
         run_process(python, {"-c", "import PIL"}).exit_status == 0;
}

#define REQUIRE(format)                     \
  NEED_FORMAT(format);                      \
  NEED(have_pillow(), "Pillow for Python"); \
  NEED(::access(magick.c_str(), X_OK) == 0, "ImageMagick")

void run_ok(const std::string& program, const std::vector<std::string>& args) {
  process_result r = run_process(program, args);
  ASSERT_EQ(r.exit_status, 0) << program << " " << (args.empty() ? "" : args[0]) << ": " << r.err;
}

std::string anaglyph_of(const std::vector<std::string>& args) {
  process_result r = run_process(ANAGLYPH_BINARY, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

struct sample_pair {
  scratch_dir dir;
  std::string left = dir.path("left.ppm"), right = dir.path("right.ppm");
  sample_pair() { run_ok(MAKE_STEREO_PAIR, {"--width", "96", "--height", "40", left, right}); }
};

TEST(camera_files, of_every_kind_give_the_anaglyph_of_their_pixels) {
  REQUIRE("PNG");
  NEED_FORMAT("JPEG");
  sample_pair pair;
  const struct {
    const char* name;
    const char* tool;  // "pillow" or "magick"
    std::vector<std::string> options;
  } kinds[] = {
      {"pillow-rgb.png", "pillow", {"png", "RGB"}},
      {"pillow-grey.png", "pillow", {"png", "L"}},
      {"pillow-grey-alpha.png", "pillow", {"png", "LA"}},
      {"pillow-rgba.png", "pillow", {"png", "RGBA"}},
      {"pillow-palette.png", "pillow", {"png", "P"}},
      {"pillow-bilevel.png", "pillow", {"png", "1"}},
      {"pillow-grey-16.png", "pillow", {"png", "I;16"}},
      {"pillow-interlaced.png", "pillow", {"png", "RGB", "interlace"}},
      {"pillow.jpg", "pillow", {"jpeg", "RGB", "90"}},
      {"pillow-grey.jpg", "pillow", {"jpeg", "L", "75"}},
      {"magick-rgb-16.png", "magick", {"-depth", "16"}},
      {"magick-grey-16.png", "magick", {"-colorspace", "gray", "-depth", "16"}},
      {"magick.jpg", "magick", {"-quality", "85"}},
      {"magick-progressive.jpg", "magick", {"-interlace", "JPEG"}},
  };
  for (const auto& k : kinds) {
    std::string views[2];
    std::string references[2];
    for (int v = 0; v < 2; ++v) {
      const std::string source = v == 0 ? pair.left : pair.right;
      views[v] = pair.dir.path(std::string(v == 0 ? "l-" : "r-") + k.name);
      if (std::string(k.tool) == "pillow") {
        std::vector<std::string> args = {helper, k.options[0], source, views[v]};
        args.insert(args.end(), k.options.begin() + 1, k.options.end());
        run_ok(python, args);
      } else {
        std::vector<std::string> args = {source};
        args.insert(args.end(), k.options.begin(), k.options.end());
        args.push_back(views[v]);
        run_ok(magick, args);
      }
      // The same pixels as Pillow decodes them, as a PPM.
      references[v] = pair.dir.path(std::string(v == 0 ? "l-" : "r-") + k.name + ".ppm");
      run_ok(python, {helper, "dump", views[v], references[v]});
    }
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--method=dubois", "--swap"}}) {
      std::vector<std::string> direct = options, through = options;
      direct.insert(direct.end(), {views[0], views[1], "6"});
      through.insert(through.end(), {references[0], references[1], "6"});
      const std::string ours = anaglyph_of(direct);
      EXPECT_FALSE(ours.empty()) << k.name;
      EXPECT_TRUE(ours == anaglyph_of(through)) << k.name;
    }
  }
}

TEST(mpo_files, give_the_anaglyph_of_their_two_views) {
  REQUIRE("MPO");
  sample_pair pair;
  const std::string mpo = pair.dir.path("pair.mpo");
  run_ok(python, {helper, "mpo", pair.left, pair.right, mpo});
  const std::string first = pair.dir.path("first.ppm"), second = pair.dir.path("second.ppm");
  run_ok(python, {helper, "frames", mpo, first, second});
  EXPECT_TRUE(anaglyph_of({"--layout=mpo", "--method=dubois", mpo, "4"}) ==
              anaglyph_of({"--method=dubois", first, second, "4"}));
  // From standard input it is copied aside first.
  process_options from_stdin;
  from_stdin.stdin_path = mpo;
  process_result piped = run_process(ANAGLYPH_BINARY, {"--layout=mpo", "-", "4"}, from_stdin);
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_TRUE(piped.out == anaglyph_of({first, second, "4"}));
  // Alone, an MPO file needs no --layout: it is known by its content, from
  // a file or from a pipe.
  EXPECT_TRUE(anaglyph_of({"--method=dubois", mpo}) ==
              anaglyph_of({"--method=dubois", first, second}));
  process_options piped_mpo;
  piped_mpo.stdin_through_pipe = true;
  piped_mpo.stdin_data = read_file(mpo);
  process_result lone = run_process(ANAGLYPH_BINARY, {"-"}, piped_mpo);
  EXPECT_EQ(lone.exit_status, 0) << lone.err;
  EXPECT_TRUE(lone.out == anaglyph_of({first, second}));
  // A JPEG without an MP index is not a pair.
  const std::string jpeg = pair.dir.path("plain.jpg");
  run_ok(magick, {pair.left, jpeg});
  process_result r = run_process(ANAGLYPH_BINARY, {"--layout=mpo", jpeg});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "anaglyph: " + jpeg +
                       ": a JPEG without an MP index, so not an MPO file: give the views as two "
                       "files\n");
}

// Only the entries an MP index lists as the views of a stereo pair are
// the views ("Multi-frame Disparity", as stereo cameras write; two
// "Multi-frame Panorama" or "Multi-angle" images of one size): a photo
// and its gain map (a primary image and an undefined one, as phones and
// Pillow list them) is one picture, and so is a lone JPEG with MP
// attributes but no index (the second picture of an MPO).
TEST(mpo_files, are_the_entries_their_index_lists_as_views) {
  REQUIRE("MPO");
  sample_pair pair;
  const std::string small = pair.dir.path("small.ppm");
  run_ok(magick, {pair.right, "-resize", "25%", small});
  struct kind_case {
    const char* name;
    std::vector<std::string> helper_args;
    bool pair;  // else one picture
  };
  const std::string mpo = pair.dir.path("m.mpo");
  const std::vector<kind_case> cases = {
      {"disparity", {"mpo-kinds", "020002,020002", pair.left, pair.right, mpo}, true},
      {"panorama", {"mpo-kinds", "020001,020001", pair.left, pair.right, mpo}, true},
      {"multi-angle", {"mpo-kinds", "020003,020003", pair.left, pair.right, mpo}, true},
      {"primary and undefined", {"mpo-as-pillow", pair.left, pair.right, mpo}, false},
      {"a gain map", {"mpo-as-pillow", pair.left, small, mpo}, false},
      {"panorama of two sizes", {"mpo-kinds", "020001,020001", pair.left, small, mpo}, false},
      {"primary and a thumbnail", {"mpo-kinds", "030000,010001", pair.left, small, mpo}, false},
  };
  for (const kind_case& c : cases) {
    std::vector<std::string> args = {helper};
    args.insert(args.end(), c.helper_args.begin(), c.helper_args.end());
    run_ok(python, args);
    process_result alone = run_process(ANAGLYPH_BINARY, {mpo, "4"});
    process_result given = run_process(ANAGLYPH_BINARY, {"--layout=mpo", mpo, "4"});
    if (c.pair) {
      // The views as Pillow decodes them.
      const std::string first = pair.dir.path("1.ppm"), second = pair.dir.path("2.ppm");
      run_ok(python, {helper, "frames", mpo, first, second});
      const std::string expected = anaglyph_of({first, second, "4"});
      EXPECT_EQ(alone.exit_status, 0) << c.name << ": " << alone.err;
      EXPECT_TRUE(alone.out == expected) << c.name;
      EXPECT_TRUE(given.out == expected) << c.name;
      continue;
    }
    EXPECT_EQ(alone.exit_status, 1) << c.name;
    EXPECT_EQ(alone.err.find("anaglyph: " + mpo + " is one picture"), 0u) << alone.err;
    EXPECT_EQ(given.exit_status, 1) << c.name;
    EXPECT_EQ(given.out, "");
    EXPECT_NE(given.err.find(": its MP index lists a"), std::string::npos) << given.err;
    EXPECT_NE(given.err.find("not the two views of a stereo pair: it is one picture"),
              std::string::npos)
        << given.err;
  }
  const std::string written = pair.dir.path("written.mpo"), second = pair.dir.path("second.jpg");
  run_ok(ANAGLYPH_BINARY, {"--output-layout=mpo", pair.left, pair.right, "0", "-o", written});
  run_ok(python, {helper, "mpo-second", written, second});
  process_result alone = run_process(ANAGLYPH_BINARY, {second});
  EXPECT_EQ(alone.exit_status, 1);
  EXPECT_EQ(alone.err.find("anaglyph: " + second + " is one picture"), 0u) << alone.err;
  process_result given = run_process(ANAGLYPH_BINARY, {"--layout=mpo", second});
  EXPECT_EQ(given.err, "anaglyph: " + second +
                           ": a JPEG without an MP index, so not an MPO file: give the views as "
                           "two files\n");
}

// Every cut of a small file is a one-line error with nothing before the
// header and nothing after it but whole rows; every flipped byte is that or
// a picture, never a crash. A JPEG cut in its last two bytes, its end
// marker, has every pixel still: it is taken, with a warning that says so.
void expect_damage_handled(const std::vector<std::string>& args_before, const std::string& whole,
                           const std::vector<std::string>& args_after, const scratch_dir& dir,
                           const std::string& what, size_t end_marker_bytes = 0) {
  const std::string header = "P6\n24 8\n255\n";
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    for (int flip = 0; flip < 2; ++flip) {
      std::string bytes = whole.substr(0, flip ? whole.size() : cut);
      if (flip && cut < whole.size()) bytes[cut] = static_cast<char>(bytes[cut] ^ 0x5a);
      if (flip && cut == whole.size()) continue;
      if (!flip && cut == whole.size()) continue;
      const std::string file = dir.write("damaged", bytes);
      std::vector<std::string> args = args_before;
      args.push_back(file);
      args.insert(args.end(), args_after.begin(), args_after.end());
      process_result r = run_process(ANAGLYPH_BINARY, args);
      const std::string where = what + (flip ? " flipped at " : " cut at ") + std::to_string(cut);
      ASSERT_FALSE(r.timed_out) << where;
      ASSERT_EQ(r.signal, 0) << where << ": " << r.err;
      if (r.exit_status == 0) {
        const bool end_marker_cut = !flip && cut + end_marker_bytes >= whole.size();
        EXPECT_TRUE(flip || end_marker_cut) << where << ": a cut file was taken whole";
        if (end_marker_cut) {
          EXPECT_EQ(r.err, "anaglyph: warning: " + file +
                               ": the file ends without the JPEG's end marker (every row was "
                               "there)\n")
              << where;
        }
        continue;
      }
      EXPECT_EQ(r.exit_status, 1) << where;
      // One line; a pair that no longer matches has the line that says how
      // before its mismatch.
      const std::string mismatch = "anaglyph: Pictures are not of same size and format\n";
      const size_t lines = static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n'));
      const bool mismatched =
          r.err.size() > mismatch.size() &&
          r.err.compare(r.err.size() - mismatch.size(), mismatch.size(), mismatch) == 0;
      EXPECT_EQ(lines, mismatched ? 2u : 1u) << where << ": " << r.err;
      EXPECT_EQ(r.err.back(), '\n') << where;
      if (!r.out.empty()) {
        EXPECT_EQ(r.out.rfind(header, 0), 0u) << where;
        EXPECT_EQ((r.out.size() - header.size()) % (24 * 3), 0u) << where;
      }
    }
  }
}

struct small_files {
  scratch_dir dir;
  std::string ppm = dir.write("small.ppm", encode_pnm(sample_picture(24, 8, 255, false), '6'));
  std::string path(const char* name) const { return dir.path(name); }
};

TEST(damaged_files, png_is_a_clean_error) {
  REQUIRE("PNG");
  small_files f;
  const std::string png = f.path("small.png");
  run_ok(python, {helper, "png", f.ppm, png, "RGB"});
  expect_damage_handled({}, read_file(png), {png, "0"}, f.dir, "PNG");
}

TEST(damaged_files, jpeg_is_a_clean_error) {
  REQUIRE("JPEG");
  small_files f;
  const std::string jpg = f.path("small.jpg");
  run_ok(python, {helper, "jpeg", f.ppm, jpg, "RGB", "80"});
  expect_damage_handled({}, read_file(jpg), {jpg, "0"}, f.dir, "JPEG", 2);
}

TEST(damaged_files, mpo_is_a_clean_error) {
  REQUIRE("MPO");
  small_files f;
  const std::string mpo = f.path("small.mpo");
  run_ok(python, {helper, "mpo", f.ppm, f.ppm, mpo});
  expect_damage_handled({"--layout=mpo"}, read_file(mpo), {"0"}, f.dir, "MPO", 2);
}

// Damage that libjpeg decodes past is a warning, as ImageMagick and Pillow
// take it; the picture is the one Pillow decodes.
TEST(damaged_files, jpeg_with_stray_bytes_before_a_marker_is_a_warning) {
  REQUIRE("JPEG");
  small_files f;
  const std::string jpg = f.path("small.jpg");
  run_ok(python, {helper, "jpeg", f.ppm, jpg, "RGB", "90"});
  std::string bytes = read_file(jpg);
  const size_t quantisation = bytes.find("\xff\xdb");
  ASSERT_NE(quantisation, std::string::npos);
  bytes.insert(quantisation, "\x12\x34");
  const std::string stray = f.dir.write("stray.jpg", bytes);
  const std::string reference = f.path("stray.ppm");
  run_ok(python, {helper, "dump", stray, reference});
  process_result r = run_process(ANAGLYPH_BINARY, {stray, stray, "0"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string warning = "anaglyph: warning: " + stray +
                              ": Corrupt JPEG data: 2 extraneous bytes before marker 0xdb\n";
  // Read as both views, the file is warned about once.
  EXPECT_EQ(r.err, warning + "anaglyph: warning: " + stray + " and " + stray +
                       " are one file, given as both views: the anaglyph has no depth\n");
  EXPECT_TRUE(r.out == anaglyph_of({reference, reference, "0"}));
}

// A small file that declares a huge picture: libjpeg would make up every
// row after its data stops, so that is an error, at the first missing row.
TEST(damaged_files, jpeg_whose_data_stops_before_its_size_is_refused_at_once) {
  REQUIRE("JPEG");
  small_files f;
  const std::string jpg = f.path("small.jpg");
  run_ok(python, {helper, "jpeg", f.ppm, jpg, "RGB", "90"});
  std::string bytes = read_file(jpg);
  const size_t frame = bytes.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos);
  // Height and width of the frame header: 30000 x 30000.
  bytes.replace(frame + 5, 4, "\x75\x30\x75\x30");
  const std::string huge = f.dir.write("huge.jpg", bytes);
  process_result r = run_process(ANAGLYPH_BINARY, {huge, huge, "0"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err.rfind("anaglyph: " + huge + ": bad JPEG in row ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("of 30000: Corrupt JPEG data: premature end of data segment"),
            std::string::npos)
      << r.err;
}

#ifdef TEST_WITH_LIBJPEG
// A JPEG written by libjpeg itself, Huffman- or arithmetic-coded (which no
// other tool here writes), with a restart marker every restart MCU rows.
std::string libjpeg_file(const test_image& image, bool arithmetic, int restart) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &bytes, &size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  info.arith_code = arithmetic ? TRUE : FALSE;
  info.restart_in_rows = restart;
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const rgb_pixel& p = image.pixels[static_cast<size_t>(y * image.width + x)];
      row[3 * x] = static_cast<JSAMPLE>(p.r);
      row[3 * x + 1] = static_cast<JSAMPLE>(p.g);
      row[3 * x + 2] = static_cast<JSAMPLE>(p.b);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string file(reinterpret_cast<char*>(bytes), size);
  free(bytes);
  return file;
}

// The arithmetic decoder makes up zeros where the data stops, without a
// warning: a small file declaring a huge picture is caught all the same,
// while whole files, with restart markers or without, read as the same
// pixels as their Huffman-coded twins.
TEST(camera_files, arithmetic_coded_jpeg_reads_and_its_end_is_checked) {
  NEED_FORMAT("JPEG");
  scratch_dir dir;
  const test_image picture = sample_picture(40, 120, 255, false);
  const std::string huffman = dir.write("huffman.jpg", libjpeg_file(picture, false, 0));
  const std::string plain = anaglyph_of({huffman, huffman, "0"});
  ASSERT_FALSE(plain.empty());
  for (int restart : {0, 1, 3}) {
    const std::string arithmetic = dir.write("arith.jpg", libjpeg_file(picture, true, restart));
    ASSERT_NE(read_file(arithmetic).find("\xff\xc9"), std::string::npos);
    EXPECT_TRUE(anaglyph_of({arithmetic, arithmetic, "0"}) == plain) << restart;
    const std::string with_restarts =
        dir.write("huffman-rst.jpg", libjpeg_file(picture, false, restart));
    EXPECT_TRUE(anaglyph_of({with_restarts, with_restarts, "0"}) == plain) << restart;
  }
  std::string bytes = libjpeg_file(picture, true, 0);
  const size_t frame = bytes.find("\xff\xc9");
  bytes.replace(frame + 5, 4, "\x75\x30\x75\x30");  // 30000 x 30000
  const std::string huge = dir.write("huge.jpg", bytes);
  process_result r = run_process(ANAGLYPH_BINARY, {huge, huge, "0"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err.rfind("anaglyph: " + huge + ": bad JPEG in row ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("of 30000: the image data ends early, at marker 0xd9"), std::string::npos)
      << r.err;
}
#endif

TEST(damaged_files, progressive_jpeg_above_the_memory_limit_is_refused) {
  REQUIRE("JPEG");
  scratch_dir dir;
  const std::string source = dir.path("big.ppm"), unused = dir.path("unused.ppm");
  run_ok(MAKE_STEREO_PAIR, {"--width", "1200", "--height", "900", source, unused});
  const std::string progressive = dir.path("progressive.jpg");
  run_ok(magick, {source, "-interlace", "JPEG", "-sampling-factor", "1x1", progressive});
  // Three components of 150 x 113 blocks of 128 bytes: 6.2 MiB.
  process_result r =
      run_process(ANAGLYPH_BINARY, {"--memory-limit=4", progressive, progressive, "0"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "anaglyph: " + progressive +
                       ": a progressive JPEG is decoded whole, and this one needs 7 MiB, more than "
                       "the limit of 4 MiB: --memory-limit=SIZE raises it\n");
  // Both views are held whole at once, and the rows beside them.
  r = run_process(ANAGLYPH_BINARY, {"--memory-limit=10", progressive, progressive, "0"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "anaglyph: " + progressive +
                       ": a progressive JPEG is decoded whole, and this one needs 7 MiB, more than "
                       "the 3 MiB left of the limit of 10 MiB (the other view and the rows hold "
                       "the rest): --memory-limit=SIZE raises it\n");
  r = run_process(ANAGLYPH_BINARY, {"--memory-limit=16", progressive, progressive, "0"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

// A progressive JPEG's scans, from its start of frame: where each scan's
// SOS marker stands (each scan runs to the next one, the last to the end
// marker in the file's last two bytes).
std::vector<size_t> scan_starts(const std::string& jpeg) {
  std::vector<size_t> starts;
  for (size_t at = jpeg.find("\xff\xda"); at != std::string::npos;
       at = jpeg.find("\xff\xda", at + 2))
    starts.push_back(at);
  return starts;
}

// A progressive JPEG whose last scan repeats a thousand times is refused at
// the scan limit; one without its end marker has all its scans, and is the
// picture with a warning; one cut before its last scan is not.
TEST(damaged_files, progressive_jpeg_of_repeated_or_missing_scans) {
  REQUIRE("JPEG");
  sample_pair pair;
  const std::string progressive = pair.dir.path("progressive.jpg");
  run_ok(magick, {pair.left, "-interlace", "JPEG", progressive});
  const std::string whole = read_file(progressive);
  const std::vector<size_t> scans = scan_starts(whole);
  ASSERT_GT(scans.size(), 2u);
  const std::string last_scan = whole.substr(scans.back(), whole.size() - 2 - scans.back());
  std::string repeated = whole.substr(0, whole.size() - 2);
  for (int k = 0; k < 1000; ++k) repeated += last_scan;
  const std::string many = pair.dir.write("many.jpg", repeated + "\xff\xd9");
  const std::string no_end = pair.dir.write("no-end.jpg", whole.substr(0, whole.size() - 2));
  const std::string no_last_scan = pair.dir.write("short.jpg", whole.substr(0, scans.back()));
  const struct {
    std::string file, err;
  } cases[] = {
      {many, "anaglyph: " + many +
                 ": bad JPEG: more than 500 scans (jpeg_scan_limit, as libjpeg's tools have it; "
                 "real progressive JPEGs have about 10)\n"},
      {no_end, "anaglyph: warning: " + no_end +
                   ": the file ends without the JPEG's end marker (every row was there)\n"},
      {no_last_scan, "anaglyph: " + no_last_scan +
                         ": bad JPEG: file ends inside the JPEG data, before its last scan\n"},
  };
  const std::string expected = anaglyph_of({progressive, progressive, "0"});
  for (const auto& c : cases) {
    process_result r = run_process(ANAGLYPH_BINARY, {c.file, progressive, "0"});
    EXPECT_EQ(r.err, c.err);
    const bool taken = c.file == no_end;
    EXPECT_EQ(r.exit_status, taken ? 0 : 1) << c.file;
    EXPECT_TRUE(taken ? r.out == expected : r.out.empty()) << c.file;
  }
}

// An MPO file holds one pair: as a stream of frames it is one frame.
TEST(mpo_files, read_as_frames_are_one_frame) {
  REQUIRE("JPEG");
  sample_pair pair;
  const std::string mpo = pair.dir.path("pair.mpo");
  run_ok(python, {helper, "mpo", pair.left, pair.right, mpo});
  process_result r = run_process(ANAGLYPH_BINARY, {"--frames", "--layout=mpo", mpo, "0"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == anaglyph_of({"--layout=mpo", mpo, "0"}));
}

// Faults that libspng alone lets pass, each in a small PNG made by hand,
// are found when the chunks after the last row are read, as libpng does.
TEST(damaged_files, png_faults_after_the_rows_are_found) {
  NEED_FORMAT("PNG");
  scratch_dir dir;
  const std::string good = dir.path("good.png");
  run_ok(python, {helper, "damaged-png", "good", good});
  const process_result whole = run_process(ANAGLYPH_BINARY, {good, good, "0"});
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  const struct {
    const char* kind;
    std::string report;
  } faults[] = {
      {"cut-after-data", "file ends inside the PNG data"},
      {"bad-crc", "bad PNG: invalid chunk checksum"},
      {"extra-data", "bad PNG: extra data after the end of the compressed image"},
      {"more-rows", "bad PNG: more image data than its 3 rows hold"},
      {"palette-index", "bad PNG: palette index 5 in row 1 is past its 2 colours"},
      {"cut-in-iend", "file ends inside the PNG data"},
  };
  for (const auto& f : faults) {
    const std::string damaged = dir.path(std::string(f.kind) + ".png");
    run_ok(python, {helper, "damaged-png", f.kind, damaged});
    const process_result r = run_process(ANAGLYPH_BINARY, {good, damaged, "0"});
    EXPECT_EQ(r.exit_status, 1) << f.kind;
    EXPECT_EQ(r.err, "anaglyph: " + damaged + ": " + f.report + "\n");
  }
}

// ImageMagick, and Pillow for 8 bits, read png back as the PPM output ppm.
void expect_read_back_as(const scratch_dir& dir, const std::string& png, const std::string& depth,
                         const std::string& ppm) {
  const std::string via_magick = dir.path("magick.ppm");
  run_ok(magick, {png, "-depth", depth, "ppm:" + via_magick});
  EXPECT_TRUE(read_file(via_magick) == ppm) << "ImageMagick, depth " << depth;
  if (depth == "8") {
    const std::string via_pillow = dir.path("pillow.ppm");
    run_ok(python, {helper, "dump", png, via_pillow});
    EXPECT_TRUE(read_file(via_pillow) == ppm) << "Pillow";
  }
}

TEST(png_output, reads_back_as_the_same_pixels_in_pillow_and_magick) {
  REQUIRE("PNG");
  scratch_dir dir;
  for (const char* depth : {"8", "16"}) {
    const std::string left = dir.path("l.ppm"), right = dir.path("r.ppm");
    run_ok(MAKE_STEREO_PAIR, {"--width", "50", "--height", "20", "--depth", depth, left, right});
    const std::string ppm = anaglyph_of({"--method=dubois", left, right, "3"});
    const std::string png = dir.path("out.png");
    process_result r =
        run_process(ANAGLYPH_BINARY, {"--method=dubois", left, right, "3", "-o", png});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
    // Standard output, when asked.
    EXPECT_TRUE(anaglyph_of({"--output-format=png", "--method=dubois", left, right, "3"}) ==
                read_file(png));
    expect_read_back_as(dir, png, depth, ppm);
  }
}

// Pictures of several deflate bands (512 KiB of rows each) and the views
// decoded on two threads: the same bytes for any number of threads, read
// back by ImageMagick and Pillow as the PPM output's pixels; a damaged
// right view reported as one thread reports it.
TEST(png_output, of_many_bands_is_one_valid_stream_whatever_the_threads) {
  REQUIRE("PNG");
  scratch_dir dir;
  for (const char* depth : {"8", "16"}) {
    const std::string left = dir.path("l.ppm"), right = dir.path("r.ppm");
    run_ok(MAKE_STEREO_PAIR, {"--width", "700", "--height", "500", "--depth", depth, left, right});
    const std::string ppm = anaglyph_of({"--method=dubois", left, right, "3"});
    std::string first;
    for (const char* threads : {"--threads=1", "--threads=3", "--threads=16"}) {
      const std::string png = dir.path("out.png");
      run_ok(ANAGLYPH_BINARY, {"--method=dubois", threads, left, right, "3", "-o", png});
      if (first.empty()) first = read_file(png);
      EXPECT_TRUE(read_file(png) == first) << depth << threads;
    }
    expect_read_back_as(dir, dir.path("out.png"), depth, ppm);
  }
}

TEST(camera_files, decoded_on_two_threads_give_the_same_bytes_and_reports) {
  REQUIRE("JPEG");
  scratch_dir dir;
  const std::string left = dir.path("l.ppm"), right = dir.path("r.ppm");
  run_ok(MAKE_STEREO_PAIR, {"--width", "400", "--height", "300", left, right});
  const std::string lj = dir.path("l.jpg"), rj = dir.path("r.jpg"), rp = dir.path("r.png");
  run_ok(python, {helper, "jpeg", left, lj, "RGB", "90"});
  run_ok(python, {helper, "jpeg", right, rj, "RGB", "90"});
  run_ok(python, {helper, "png", right, rp, "RGB"});
  std::string bytes = read_file(rj);
  const std::string damaged = dir.write("damaged.jpg", bytes.substr(0, bytes.size() / 2));
  for (const auto& pair :
       std::vector<std::vector<std::string>>{{lj, rj}, {lj, rp}, {lj, damaged}}) {
    std::vector<std::string> one = {"--method=dubois", "--threads=1", pair[0], pair[1], "0"};
    std::vector<std::string> many = one;
    many[1] = "--threads=8";
    process_result a = run_process(ANAGLYPH_BINARY, one), b = run_process(ANAGLYPH_BINARY, many);
    EXPECT_EQ(a.exit_status, b.exit_status) << pair[1];
    EXPECT_EQ(a.err, b.err) << pair[1];
    EXPECT_TRUE(a.out == b.out) << pair[1];
  }
}

TEST(output_option, refuses_what_it_cannot_write_before_reading_anything) {
  scratch_dir dir;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-o", dir.path("out.tif"), "missing-left", "missing-right"},
       "cannot write " + dir.path("out.tif") +
           ": unknown extension (allowed: a file name ending in .jpg, .jpeg, .png, .ppm or .pnm)"},
      {{"--output=" + dir.path("out.ppm"), "--output-format=png", "a", "b"},
       "options --output=" + dir.path("out.ppm") + " and --output-format=png disagree"},
      {{"--frames", "--output-format=png", "a", "b"},
       "a PNG holds one picture: write the frames of --frames as PPM"},
  };
  for (const auto& c : cases) expect_refused(c.args, c.message);
  // A PPM to a file, named by its extension, whatever its case.
  const std::string left = dir.path("l.ppm"), right = dir.path("r.ppm");
  run_ok(MAKE_STEREO_PAIR, {"--width", "30", "--height", "10", left, right});
  const std::string file = dir.path("OUT.PNM");
  ASSERT_EQ(run_process(ANAGLYPH_BINARY, {"-o", file, left, right, "2"}).exit_status, 0);
  EXPECT_TRUE(read_file(file) == anaglyph_of({left, right, "2"}));
}

}  // namespace
