// Files that hold both views, made here as their cameras make them: LIF
// (Leia's: two JPEGs joined with Leia's blocks, maps and a JSON trailer),
// HEIF (two pictures written by libheif, with and without a stereo pair
// group) and JPS (a side-by-side JPEG with a stereo descriptor). Each is
// read as the same views given as two files are, and each bad file ends
// in one line with nothing on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "python_helper.h"
#include "tool_process.h"

namespace {

const std::string camera_helper = TESTS_DIR "/camera_helper.py";
const std::string python = "/usr/bin/python3";

std::string helper(const std::vector<std::string>& args) {
  return python_helper_says(camera_helper, args);
}

process_result run_ok(const std::vector<std::string>& args) {
  process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r;
}

// Two views of the aloe pair as JPEGs, and Leia's pieces around them.
struct lif_parts {
  scratch_dir dir;
  std::string left = dir.path("left.jpg"), right = dir.path("right.jpg");
  std::string half_right = dir.path("half.jpg"), grey_map = dir.path("map.jpg");
  std::string png_map = dir.path("map.png");
  lif_parts() {
    helper({"jpeg", SAMPLE_DIR "/aloe-left.ppm", left, "RGB", "92"});
    helper({"jpeg", SAMPLE_DIR "/aloe-right.ppm", right, "RGB", "92"});
    helper({"jpeg", SAMPLE_DIR "/aloe-right.ppm", grey_map, "L", "80"});
    helper({"png", SAMPLE_DIR "/aloe-left.ppm", png_map, "L"});
    const std::string half_ppm = dir.path("half.ppm");
    EXPECT_EQ(
        run_process(python, {"-c",
                             "import sys; from PIL import Image; im = Image.open(sys.argv[1]);"
                             " im.resize((im.width // 2, im.height // 2), Image.LANCZOS)"
                             ".save(sys.argv[2])",
                             SAMPLE_DIR "/aloe-right.ppm", half_ppm})
            .exit_status,
        0);
    helper({"jpeg", half_ppm, half_right, "RGB", "92"});
  }
  std::string bytes(const std::string& path) const { return read_file(path); }
  // Leia's block after the first view, and the trailer that ends the file.
  static std::string leia_block() {
    static constexpr char block[] = "\0\0\0\x16LIF5leia block\0\0\0\0";
    return std::string(block, sizeof block - 1);
  }
  static std::string trailer() {
    return R"({"encoder":"Leia","views":[{"image":{"blob_id":-1}},{"image":{"blob_id":1}}]})"
           "\0\0\0\x50LIF5";
  }
};

TEST(lif, is_read_as_its_two_views_whatever_lies_between_them) {
  NEED(python_imports("PIL"), "Pillow");
  NEED_FORMAT("JPEG");
  lif_parts p;
  const std::string expected = run_ok({p.left, p.right, "5"}).out;
  ASSERT_FALSE(expected.empty());
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"two views",
       p.bytes(p.left) + lif_parts::leia_block() + p.bytes(p.right) + lif_parts::trailer()},
      {"maps before and after the right view",
       p.bytes(p.left) + lif_parts::leia_block() + p.bytes(p.png_map) + p.bytes(p.grey_map) +
           p.bytes(p.right) + p.bytes(p.png_map) + lif_parts::trailer()},
  };
  for (const auto& c : cases) {
    // Named as a Lume Pad names them, which is not half of an l/r pair.
    const std::string lif = p.dir.write("scene_Model.jpg", c.file);
    process_result r = run_ok({lif, "5"});
    EXPECT_TRUE(r.out == expected) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_TRUE(run_ok({"--layout=mpo", lif, "5"}).out == expected) << c.what;
  }
  // In a batch, by content before names: a pair of its own.
  const std::string folder = p.dir.path("in"), out = p.dir.path("out");
  std::filesystem::create_directory(folder);
  p.dir.write("in/scene_Model.jpg", cases[0].file);
  p.dir.write("in/other_Winter.jpg", cases[1].file);
  process_result batch =
      run_ok({"--batch", "--offset=5", "--output-format=ppm", "--output-dir=" + out,
              folder + "/scene_Model.jpg", folder + "/other_Winter.jpg"});
  EXPECT_TRUE(read_file(out + "/scene_Model.ppm") == expected);
  EXPECT_TRUE(read_file(out + "/other_Winter.ppm") == expected);
}

// A second view of half the size is scaled to the first's, bilinearly, and
// said so; Pillow's bilinear resize of the same JPEG is the reference (to a
// level or two: the two read the JPEG through their own decoders).
TEST(lif, with_a_right_view_of_another_size_scales_it_to_the_left) {
  NEED(python_imports("PIL"), "Pillow");
  NEED_FORMAT("JPEG");
  lif_parts p;
  const std::string lif =
      p.dir.write("half.lif.jpg", p.bytes(p.left) + lif_parts::leia_block() +
                                      p.bytes(p.half_right) + lif_parts::trailer());
  const std::string right_alone =
      p.dir.write("right-alone.txt", "1 0 0 0 0 0\n0 1 0 0 0 0\n0 0 1 0 0 0\n");
  process_result r = run_ok({"--matrix=" + right_alone, lif, "0"});
  EXPECT_EQ(r.err, "anaglyph: warning: " + lif +
                       ": its right view is 160x138 and its left 320x277: the right view is "
                       "scaled to the left's\n");
  const std::string reference = p.dir.path("reference.ppm");
  ASSERT_EQ(run_process(python, {"-c",
                                 "import sys; from PIL import Image; im = Image.open(sys.argv[1])"
                                 ".convert('RGB'); im.resize((320, 277), Image.BILINEAR)"
                                 ".save(sys.argv[2])",
                                 p.half_right, reference})
                .exit_status,
            0);
  const test_image got = parse_raw_ppm(r.out);
  const test_image want = parse_raw_ppm(read_file(reference));
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  size_t far = 0;
  double total = 0;
  for (size_t i = 0; i < got.pixels.size(); ++i)
    for (const auto& [a, b] : {std::pair{got.pixels[i].r, want.pixels[i].r},
                               std::pair{got.pixels[i].g, want.pixels[i].g},
                               std::pair{got.pixels[i].b, want.pixels[i].b}}) {
      const int d = std::abs(static_cast<int>(a) - static_cast<int>(b));
      total += d;
      if (d > 3) ++far;
    }
  EXPECT_LT(total / (3.0 * got.pixels.size()), 0.8);
  EXPECT_LT(far, got.pixels.size() / 100);
}

TEST(lif, that_is_damaged_or_only_stacked_jpegs_is_one_clear_line) {
  NEED(python_imports("PIL"), "Pillow");
  NEED_FORMAT("JPEG");
  lif_parts p;
  const std::string whole =
      p.bytes(p.left) + lif_parts::leia_block() + p.bytes(p.right) + lif_parts::trailer();
  const std::string cut = p.dir.write(
      "cut.jpg", whole.substr(0, p.bytes(p.left).size() + 24 + p.bytes(p.right).size() / 2));
  const std::string stack = p.dir.write("stack.jpg", p.bytes(p.left) + p.bytes(p.right));
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{cut, "0"}, cut + ": a LIF file cut short: its right view ends before its end marker"},
      {{"--layout=mpo", stack, "0"},
       stack + ": 2 JPEGs one after another, with no MP index or Leia trailer to say which are "
               "the views: give the views as two files"},
      {{"--layout=mpo", p.left, "0"},
       p.left + ": a JPEG without an MP index, so not an MPO file: give the views as two files"},
  };
  for (const auto& c : cases) {
    process_result r = run_tool(c.args);
    EXPECT_EQ(r.exit_status, 1) << c.said;
    EXPECT_EQ(r.out, "") << c.said;
    EXPECT_EQ(r.err, "anaglyph: " + c.said + "\n");
  }
  // Stacked JPEGs alone are one picture, as any JPEG is.
  process_result r = run_tool({stack});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err.find("anaglyph: " + stack + " is one picture"), 0u) << r.err;
}

#ifdef HEIF_FIXTURE

std::string heif_fixture(const std::vector<std::string>& args) {
  process_result r = run_process(HEIF_FIXTURE, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// A spatial photo: its stereo group names the views, left first, whatever
// the order of the pictures in the file; without a group, two pictures of
// one size are the views in file order. libheif decodes the reference.
TEST(heif, is_read_as_its_stereo_group_says) {
  NEED_FORMAT("HEIF");
  scratch_dir dir;
  const std::string a = SAMPLE_DIR "/aloe-left.ppm", b = SAMPLE_DIR "/aloe-right.ppm";
  const std::string plain = dir.path("plain.heic"), grouped = dir.path("grouped.heic");
  heif_fixture({"write", plain, a, b});
  heif_fixture({"write", grouped, b, a, "ster", "1", "0"});
  for (const auto& [file, left_place, right_place] :
       {std::tuple{plain, "0", "1"}, std::tuple{grouped, "1", "0"}}) {
    const std::string l = dir.path("l.ppm"), r = dir.path("r.ppm");
    heif_fixture({"dump", file, left_place, l});
    heif_fixture({"dump", file, right_place, r});
    const std::string expected = run_ok({l, r, "5"}).out;
    process_result got = run_ok({file, "5"});
    EXPECT_TRUE(got.out == expected) << file;
    EXPECT_EQ(got.err, "");
  }
}

// The EXIF and the ICC profile of the left view reach a JPEG as a JPEG's
// would; Pillow reads them back.
TEST(heif, carries_its_exif_and_profile_over) {
  NEED_FORMAT("HEIF");
  NEED(python_imports("PIL"), "Pillow");
  scratch_dir dir;
  const std::string source = dir.path("exif.jpg");
  python_helper_says(TESTS_DIR "/metadata_helper.py",
                     {"exif-jpeg", SAMPLE_DIR "/aloe-left.ppm", source, "1"});
  // The source's EXIF (its TIFF structure) and profile, as files.
  const std::string tiff = dir.path("exif.tiff"), icc = dir.path("profile.icc");
  ASSERT_EQ(run_process(python, {"-c",
                                 "import sys; from PIL import Image; im = Image.open(sys.argv[1]);"
                                 " open(sys.argv[2], 'wb').write(im.info['exif'][6:]);"
                                 " open(sys.argv[3], 'wb').write(im.info['icc_profile'])",
                                 source, tiff, icc})
                .exit_status,
            0);
  const std::string file = dir.path("meta.heic"), out = dir.path("out.jpg");
  heif_fixture({"write", file, SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", "exif",
                tiff, "icc", icc});
  run_ok({file, "5", "-o", out});
  const std::string tags = python_helper_says(TESTS_DIR "/metadata_helper.py", {"tags", out});
  EXPECT_NE(tags.find("make=Testmaker"), std::string::npos) << tags;
  EXPECT_NE(tags.find("icc=" + std::to_string(read_file(icc).size())), std::string::npos) << tags;
}

TEST(heif, without_a_pair_is_one_clear_line) {
  NEED_FORMAT("HEIF");
  scratch_dir dir;
  const std::string one = dir.path("one.heic"), uneven = dir.path("uneven.heic");
  heif_fixture({"write", one, SAMPLE_DIR "/aloe-left.ppm"});
  heif_fixture({"write", uneven, SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/left.ppm"});
  const struct {
    std::string file, said;
  } cases[] = {
      {one, "a HEIF file of 1 picture and no stereo group: a pair needs two"},
      {uneven, "its two pictures differ in size and no stereo group pairs them"},
  };
  for (const auto& c : cases) {
    process_result r = run_tool({"--layout=mpo", c.file, "0"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "anaglyph: " + c.file + ": " + c.said + "\n");
    // Alone, it is a picture like any other: one view.
    r = run_tool({c.file});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.find("anaglyph: " + c.file + " is one picture"), 0u) << r.err;
  }
  // A HEIF picture is a view like any other too.
  const std::string dumped = dir.path("one.ppm");
  heif_fixture({"dump", one, "0", dumped});
  EXPECT_TRUE(run_ok({one, one, "3"}).out == run_ok({dumped, dumped, "3"}).out);
}

TEST(heif, that_is_damaged_is_one_clear_line) {
  NEED_FORMAT("HEIF");
  scratch_dir dir;
  // A HEIF's first box, then no meta box: libheif refuses it, in words of
  // its own that the line carries.
  const std::string bad = dir.write("bad.heic", std::string("\0\0\0\x18"
                                                            "ftypheic\0\0\0\0mif1heic",
                                                            24) +
                                                    std::string(40, '{'));
  const process_result r = run_tool({bad, bad, "0"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("anaglyph: " + bad + ": bad HEIF: "), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

#endif

// A JPS file is a side-by-side JPEG; its descriptor says which view is
// where, and without one a .jps holds the right view first, for crossed
// eyes, as JPS files do.
TEST(jps, is_read_side_by_side_in_the_order_its_descriptor_states) {
  NEED(python_imports("PIL"), "Pillow");
  NEED_FORMAT("JPEG");
  scratch_dir dir;
  const test_image left = read_with_library(SAMPLE_DIR "/aloe-left.ppm");
  const test_image right = read_with_library(SAMPLE_DIR "/aloe-right.ppm");
  test_image beside{left.width * 2, left.height, 255, {}};
  for (int y = 0; y < left.height; ++y)
    for (const test_image* half : {&right, &left})
      for (int x = 0; x < left.width; ++x)
        beside.pixels.push_back(half->pixels[static_cast<size_t>(y) * left.width + x]);
  const std::string jpeg = dir.path("beside.jpg");
  helper({"jpeg", dir.write("beside.ppm", encode_pnm(beside, '6')), jpeg, "RGB", "95"});
  const std::string bytes = read_file(jpeg);
  // APP3 "_JPSJPS_", the descriptor's length, then separation, layout
  // (side by side), flags (4: left first) and media type (stereo).
  const auto with_descriptor = [&](char flags) {
    const std::string app3 = std::string("\xff\xe3\x00\x10_JPSJPS_\x00\x04\x00\x02", 16) +
                             std::string(1, flags) + std::string("\x01", 1);
    return bytes.substr(0, 2) + app3 + bytes.substr(2);
  };
  const std::string expected = run_ok({"--layout=sbs-rl", jpeg, "5"}).out;
  const std::string swapped = run_ok({"--layout=sbs", jpeg, "5"}).out;
  ASSERT_NE(expected, swapped);
  const struct {
    const char* name;
    std::string content, wanted;
  } cases[] = {
      {"plain.jps", bytes, expected},
      {"right-first.jpg", with_descriptor('\0'), expected},
      {"left-first.jps", with_descriptor('\x04'), swapped},
  };
  for (const auto& c : cases) {
    const std::string file = dir.write(c.name, c.content);
    EXPECT_TRUE(run_ok({file, "5"}).out == c.wanted) << c.name;
  }
}

}  // namespace
