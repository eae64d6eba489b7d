// Files that hold both views, made here as their cameras make them: LIF
// (Leia's: a JPEG, then a region of fields, pictures, maps and a JSON
// description, that the file's last six bytes point to),
// HEIF (two pictures written by libheif, with and without a stereo pair
// group) and JPS (a side-by-side JPEG with a stereo descriptor). Each is
// read as the same views given as two files are, and each bad file ends
// in one line with nothing on standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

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

// Two views of the aloe pair as JPEGs, and the maps a LIF carries.
struct lif_parts {
  scratch_dir dir;
  std::string left = dir.path("left.jpg"), right = dir.path("right.jpg");
  std::string half_right = dir.path("half.jpg"), png_map = dir.path("map.png");
  lif_parts() {
    helper({"jpeg", SAMPLE_DIR "/aloe-left.ppm", left, "RGB", "92"});
    helper({"jpeg", SAMPLE_DIR "/aloe-right.ppm", right, "RGB", "92"});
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
};

std::string big_endian_32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

struct lif_field {
  uint32_t type;
  std::string bytes;
};

// A LIF as a Lume Pad writes it: the first view's JPEG, then the region
// (a count of fields, each its type, length and bytes), ended by its length
// and 1E 1A; the versions come first, as in the tablet's files.
std::string lif_file(const std::string& first_view, const std::vector<lif_field>& fields) {
  std::string region = big_endian_32(static_cast<uint32_t>(fields.size() + 2));
  for (const lif_field& f : std::vector<lif_field>{{0, big_endian_32(4)}, {1, big_endian_32(1)}})
    region += big_endian_32(f.type) + big_endian_32(4) + f.bytes;
  for (const lif_field& f : fields)
    region +=
        big_endian_32(f.type) + big_endian_32(static_cast<uint32_t>(f.bytes.size())) + f.bytes;
  return first_view + region + big_endian_32(static_cast<uint32_t>(region.size() + 6)) + "\x1e\x1a";
}

// The older description (type 7), views in the order given, as
// {picture field, disparity field, xLocation}.
std::string older_description(const std::vector<std::tuple<int, int, double>>& views) {
  std::string json = R"({"disparitySource": "LEIA_STEREO", "views": [)";
  for (size_t i = 0; i < views.size(); ++i) {
    const auto& [picture, disparity, x] = views[i];
    json += (i > 0 ? ", " : "") + std::string(R"({"albedoId": )") + std::to_string(picture) +
            R"(, "disparityId": )" + std::to_string(disparity) + R"(, "xLocation": )" +
            std::to_string(x) + R"(, "yLocation": 0.0})";
  }
  return json + "]}";
}

TEST(lif, is_read_by_its_region_as_its_description_says) {
  NEED(python_imports("PIL"), "Pillow");
  NEED_FORMAT("JPEG");
  lif_parts p;
  const std::string expected = run_ok({p.left, p.right, "5"}).out;
  ASSERT_FALSE(expected.empty());
  const std::string l = p.bytes(p.left), r = p.bytes(p.right), map = p.bytes(p.png_map);
  const std::string lif5 =
      R"({"encoder": "5.3", "views": [{"width_px": 320, "position": {"x": 0.0},)"
      R"( "image": {"blob_id": -1}, "inv_z_map": {"blob_id": 1000001, "min": 0.1, "max": 0.9},)"
      R"( "layers_top_to_bottom": [{"image": {"blob_id": 1000003}}]}, {"position": {"x": 1.0},)"
      R"( "image": {"blob_id": 1000002}}]})";
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      // lif_Cat.jpg: the right view in the one field, no maps.
      {"two views",
       lif_file(l, {{1000001, r}, {7, older_description({{-1, 0, 0}, {1000001, 0, 1}})}})},
      // lif_Cactus.jpg: a disparity map for each view, the right view between
      // them; here the right view is described first.
      {"maps around the right view, the right view described first",
       lif_file(l, {{1000001, map},
                    {1000002, r},
                    {1000003, map},
                    {7, older_description({{1000002, 1000003, 1}, {-1, 1000001, 0}})}})},
      // LIF 5: its own description, a depth map and a layer (a JPEG of its
      // own, never a view).
      {"a LIF 5 description", lif_file(l, {{1000001, map}, {1000002, r}, {1000003, l}, {8, lif5}})},
  };
  for (const auto& c : cases) {
    // Named as a Lume Pad names them, which is not half of an l/r pair.
    const std::string lif = p.dir.write("scene_Model.jpg", c.file);
    process_result got = run_ok({lif, "5"});
    EXPECT_TRUE(got.out == expected) << c.what;
    EXPECT_EQ(got.err, "") << c.what;
    EXPECT_TRUE(run_ok({"--layout=mpo", lif, "5"}).out == expected) << c.what;
    process_options piped;
    piped.stdin_path = lif;
    process_result from_stdin = run_tool({"-", "5"}, piped);
    EXPECT_EQ(from_stdin.exit_status, 0) << from_stdin.err;
    EXPECT_TRUE(from_stdin.out == expected) << c.what;
  }
  // In a batch, by content before names: a pair of its own.
  const std::string folder = p.dir.path("in"), out = p.dir.path("out");
  std::filesystem::create_directory(folder);
  p.dir.write("in/scene_Model.jpg", cases[0].file);
  p.dir.write("in/other_Winter.jpg", cases[1].file);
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
  const std::string lif = p.dir.write(
      "half.lif.jpg",
      lif_file(p.bytes(p.left), {{1000001, p.bytes(p.png_map)},
                                 {1000002, p.bytes(p.half_right)},
                                 {7, older_description({{-1, 1000001, 0}, {1000002, 0, 1}})}}));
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

TEST(lif, that_is_damaged_one_view_or_only_stacked_jpegs_is_one_clear_line) {
  NEED(python_imports("PIL"), "Pillow");
  NEED_FORMAT("JPEG");
  lif_parts p;
  const std::string l = p.bytes(p.left), r = p.bytes(p.right);
  const std::string description = older_description({{-1, 0, 0}, {1000001, 0, 1}});
  const std::string whole = lif_file(l, {{1000001, r}, {7, description}});
  // Its length says more bytes than the file has; a field's length runs
  // past the region; the description is missing, or no JSON, or names a
  // field that is not there.
  std::string too_long = whole;
  too_long.replace(too_long.size() - 6, 4, big_endian_32(static_cast<uint32_t>(whole.size() - 1)));
  std::string overrun = whole;
  overrun.replace(l.size() + 4 + 2 * 12 + 4, 4,
                  big_endian_32(static_cast<uint32_t>(r.size() + 99)));
  const std::string one_view =
      lif_file(l, {{1000001, p.bytes(p.png_map)},
                   {8, R"({"views": [{"albedo": {"blob_id": -1}, "disparity": {"blob_id": 1000001,)"
                       R"( "min_disparity": -0.1, "max_disparity": 0.0}}]})"}});
  const struct {
    const char* name;
    std::string bytes;
    std::string said;  // after the file's name
  } files[] = {
      {"long.jpg", too_long,
       ": its LIF region is inconsistent: its trailer gives it more bytes than the file has"},
      {"overrun.jpg", overrun, ": its LIF region is inconsistent: a field runs past its end"},
      {"mute.jpg", lif_file(l, {{1000001, r}}),
       ": its LIF region holds no description of its views"},
      {"garbled.jpg", lif_file(l, {{1000001, r}, {7, "{\"views\": [}"}}),
       ": its LIF description is not JSON that can be read"},
      {"missing.jpg", lif_file(l, {{1000002, r}, {7, description}}),
       ": its LIF description names a picture that is not in the file"},
      {"deep.jpg", lif_file(l, {{1000001, r}, {7, std::string(40, '[') + std::string(40, ']')}}),
       ": its LIF description is not JSON that can be read"},
      {"one_view.jpg", one_view,
       " is one picture and its depth map (a LIF of one view), not a stereo pair: give the right "
       "view as a second file"},
  };
  for (const auto& f : files) {
    const std::string path = p.dir.write(f.name, f.bytes);
    // (A LIF of one view alone makes its right view from its depth: below.)
    const bool one = std::string(f.name) == "one_view.jpg";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path, "0"}, std::vector<std::string>{"--layout=mpo", path}}) {
      if (one && args.size() == 2 && args[1] == "0") continue;
      process_result got = run_tool(args);
      EXPECT_EQ(got.exit_status, 1) << f.name;
      EXPECT_EQ(got.out, "") << f.name;
      EXPECT_EQ(got.err, "anaglyph: " + path + f.said + "\n");
    }
  }
  // Alone, a LIF of one view is its view and, made from its depth map, a
  // right view: its left view is the file's leading JPEG as decoded alone.
  const std::string one = p.dir.write("one.jpg", one_view);
  const std::string views = p.dir.path("views.png");
  process_result made = run_tool({"--output-layout=separate", one, "-o", views});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  EXPECT_TRUE(read_with_library(p.dir.path("views_L.png")).pixels ==
              read_with_library(p.left).pixels);
  EXPECT_FALSE(read_with_library(p.dir.path("views_R.png")).pixels ==
               read_with_library(p.left).pixels);
  // Cut short, the trailer is gone: two JPEGs and no more, which only
  // --layout=mpo looks into.
  const std::string cut = p.dir.write("cut.jpg", whole.substr(0, whole.size() - 300));
  const std::string stack = p.dir.write("stack.jpg", l + r);
  const std::string tail = p.dir.write("tail.jpg", l + "....LIF....Leia....");
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--layout=mpo", stack, "0"},
       stack + ": 2 JPEGs one after another, with no MP index or LIF trailer to say which are "
               "the views: give the views as two files"},
      {{"--layout=mpo", cut, "0"},
       cut + ": a JPEG without an MP index, so not an MPO file: give the views as two files"},
      {{"--layout=mpo", p.left, "0"},
       p.left + ": a JPEG without an MP index, so not an MPO file: give the views as two files"},
  };
  for (const auto& c : cases) {
    process_result got = run_tool(c.args);
    EXPECT_EQ(got.exit_status, 1) << c.said;
    EXPECT_EQ(got.out, "") << c.said;
    EXPECT_EQ(got.err, "anaglyph: " + c.said + "\n");
  }
  // Stacked JPEGs alone are one picture, as any JPEG is, and so is one
  // whose tail holds Leia's words.
  for (const std::string& file : {stack, tail, cut}) {
    process_result got = run_tool({file});
    EXPECT_EQ(got.exit_status, 1);
    EXPECT_EQ(got.err.find("anaglyph: " + file + " is one picture"), 0u) << got.err;
  }
}

#ifdef HEIF_FIXTURE

std::string heif_fixture(const std::vector<std::string>& args) {
  process_result r = run_process(HEIF_FIXTURE, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// A spatial photo: its stereo group names the views, left first, whatever
// the order of the pictures in the file and whatever the primary picture
// is; of two groups, the one of the larger pictures (the other pairs their
// thumbnails); without a group, two pictures of one size are the views in
// file order. libheif decodes the reference. Alone, as on a stream.
TEST(heif, is_read_as_its_stereo_group_says) {
  NEED_FORMAT("HEIF");
  scratch_dir dir;
  const std::string a = SAMPLE_DIR "/aloe-left.ppm", b = SAMPLE_DIR "/aloe-right.ppm";
  const std::string small = dir.path("small.ppm"), other = SAMPLE_DIR "/left.ppm";
  ASSERT_EQ(run_process("/usr/bin/convert", {b, "-resize", "25%", small}).exit_status, 0);
  struct group_case {
    std::string name;
    std::vector<std::string> writes;  // after the file's name
    const char* left_place;
    const char* right_place;
  };
  const std::vector<group_case> cases = {
      {"plain.heic", {a, b}, "0", "1"},
      {"grouped.heic", {b, a, "ster", "1", "0"}, "1", "0"},
      // Newer iPhones: a primary picture that is neither eye.
      {"primary.heic", {other, b, a, "primary", "0", "ster", "2", "1"}, "2", "1"},
      // The thumbnails' group first, then the pictures'.
      {"thumbnails.heic", {small, small, a, b, "ster", "0", "1", "ster", "2", "3"}, "2", "3"},
  };
  for (const group_case& c : cases) {
    const std::string file = dir.path(c.name);
    std::vector<std::string> args = {"write", file};
    args.insert(args.end(), c.writes.begin(), c.writes.end());
    heif_fixture(args);
    const std::string l = dir.path("l.ppm"), r = dir.path("r.ppm");
    heif_fixture({"dump", file, c.left_place, l});
    heif_fixture({"dump", file, c.right_place, r});
    const std::string expected = run_ok({l, r, "5"}).out;
    process_result got = run_ok({file, "5"});
    EXPECT_TRUE(got.out == expected) << c.name;
    EXPECT_EQ(got.err, "");
    process_options piped;
    piped.stdin_through_pipe = true;
    piped.stdin_data = read_file(file);
    got = run_tool({"-", "5"}, piped);
    EXPECT_EQ(got.exit_status, 0) << c.name << ": " << got.err;
    EXPECT_TRUE(got.out == expected) << c.name << " on standard input";
  }
}

// Apple's horizontal disparity adjustment (hundredths of a per cent of the
// width, the left view moved left and the right view right by half each)
// is the default offset, said by --measure; an offset given still wins.
TEST(heif, is_shown_at_the_offset_the_file_states) {
  NEED_FORMAT("HEIF");
  scratch_dir dir;
  const std::string a = SAMPLE_DIR "/aloe-left.ppm", b = SAMPLE_DIR "/aloe-right.ppm";
  const std::string file = dir.path("spatial.heic");
  // 320 columns: 2.5% is 8 columns.
  heif_fixture({"write", file, a, b, "ster", "0", "1", "adjust", "250"});
  const std::string l = dir.path("l.ppm"), r = dir.path("r.ppm");
  heif_fixture({"dump", file, "0", l});
  heif_fixture({"dump", file, "1", r});
  EXPECT_TRUE(run_ok({file}).out == run_ok({l, r, "8"}).out);
  EXPECT_TRUE(run_ok({file, "3"}).out == run_ok({l, r, "3"}).out);
  EXPECT_TRUE(run_ok({"--offset=0", file}).out == run_ok({l, r, "0"}).out);
  const std::string measured = run_ok({"--measure", file}).out;
  EXPECT_NE(measured.find(" file_offset=8\n"), std::string::npos) << measured;
  // Without the adjustment, the default is the tool's own.
  const std::string plain = dir.path("plain.heic");
  heif_fixture({"write", plain, a, b, "ster", "0", "1"});
  EXPECT_TRUE(run_ok({plain}).out == run_ok({l, r}).out);
  EXPECT_EQ(run_ok({"--measure", plain}).out.find("file_offset"), std::string::npos);
}

TEST(heif, without_a_pair_is_one_clear_line) {
  NEED_FORMAT("HEIF");
  scratch_dir dir;
  const std::string one = dir.path("one.heic"), uneven = dir.path("uneven.heic");
  heif_fixture({"write", one, SAMPLE_DIR "/aloe-left.ppm"});
  heif_fixture({"write", uneven, SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/left.ppm"});
  const std::string twice = dir.path("twice.heic"), layered = dir.path("layered.heic");
  heif_fixture({"write", twice, SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", "ster",
                "0", "0"});
  heif_fixture({"write", layered, SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", "ster",
                "0", "1", "lhv1", "1"});
  const struct {
    std::string file, said;
  } cases[] = {
      {one, "a HEIF file of 1 picture and no stereo group: a pair needs two"},
      {uneven, "its two pictures differ in size and no stereo group pairs them"},
      {twice, "its stereo group names one picture as both views"},
      {layered,
       "its right view is a layer of the left (an lhv1 item, as MV-HEVC codes a second view), "
       "which this build's libheif cannot decode: convert it to two pictures first"},
  };
  for (const auto& c : cases) {
    process_result r = run_tool({"--layout=mpo", c.file, "0"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "anaglyph: " + c.file + ": " + c.said + "\n");
    // Alone, a file without a group is a picture like any other: one view;
    // one with a group that does not serve says why.
    r = run_tool({c.file});
    EXPECT_EQ(r.exit_status, 1);
    if (c.file == twice || c.file == layered)
      EXPECT_EQ(r.err, "anaglyph: " + c.file + ": " + c.said + "\n");
    else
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

// A small file whose pictures claim 32000x10000 pixels each: both views and
// libheif's own copy are counted, and it is refused before they are asked
// of the system (a run's peak, measured, stays far below them).
TEST(heif, claiming_huge_pictures_is_refused_before_they_are_decoded) {
  NEED_FORMAT("HEIF");
  scratch_dir dir;
  const std::string file = dir.path("pair.heic");
  heif_fixture(
      {"write", file, SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", "ster", "0", "1"});
  std::string bytes = read_file(file);
  int patched = 0;
  for (size_t at = bytes.find("ispe"); at != std::string::npos; at = bytes.find("ispe", at + 4)) {
    // After the box type, a version and flags, then width and height.
    const unsigned char size[8] = {0, 0, 0x7d, 0, 0, 0, 0x27, 0x10};  // 32000, 10000
    bytes.replace(at + 8, 8, reinterpret_cast<const char*>(size), 8);
    ++patched;
  }
  ASSERT_GE(patched, 2);
  const std::string huge = dir.write("huge.heic", bytes);
  for (const char* limit : {"--memory-limit=1G", "--memory-limit=100M"}) {
    const process_result r = run_tool({limit, huge, "-o", dir.path("out.png")});
    EXPECT_EQ(r.exit_status, 1) << limit;
    // Said by the count of what the views take, or where libheif, given a
    // size limit from ours, refuses the pictures first.
    EXPECT_EQ(r.err.find("anaglyph: " + huge + ": "), 0u) << r.err;
    EXPECT_TRUE(r.err.find("a HEIF picture is decoded whole, and this one needs 1832 MiB") !=
                    std::string::npos ||
                r.err.find("its pictures are larger than the memory limit of 100 MiB allows") !=
                    std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--memory-limit=SIZE raises it\n"), std::string::npos) << r.err;
    EXPECT_LT(r.peak_memory_kb, 64 * 1024) << limit;
  }
}

#endif

// A JPS file holds both views in one JPEG; its descriptor (APP3
// "_JPSJPS_", its length, then separation, flags, layout and media type,
// as exiftool reads them) says which view is where, and without one a .jps
// holds the right view first, for crossed eyes, as JPS files do.
TEST(jps, is_read_in_the_order_and_layout_its_descriptor_states) {
  NEED(python_imports("PIL"), "Pillow");
  NEED_FORMAT("JPEG");
  NEED(::access("/usr/bin/exiftool", X_OK) == 0, "exiftool");
  scratch_dir dir;
  const test_image left = read_with_library(SAMPLE_DIR "/aloe-left.ppm");
  const test_image right = read_with_library(SAMPLE_DIR "/aloe-right.ppm");
  const auto joined = [&](bool across, const test_image& first, const test_image& second) {
    test_image both{left.width * (across ? 2 : 1), left.height * (across ? 1 : 2), 255, {}};
    for (int y = 0; y < both.height; ++y)
      for (int x = 0; x < both.width; ++x) {
        const bool in_second = across ? x >= left.width : y >= left.height;
        const test_image& half = in_second ? second : first;
        const int hx = across ? x % left.width : x, hy = across ? y : y % left.height;
        both.pixels.push_back(half.pixels[static_cast<size_t>(hy) * left.width + hx]);
      }
    const std::string name =
        std::string(across ? "across" : "down") + (&first == &right ? "-rl" : "") + ".jpg";
    const std::string jpeg = dir.path(name);
    helper({"jpeg", dir.write(name + ".ppm", encode_pnm(both, '6')), jpeg, "RGB", "95"});
    return jpeg;
  };
  const std::string across_rl = joined(true, right, left), across_lr = joined(true, left, right);
  const std::string down_lr = joined(false, left, right);
  const auto with_descriptor = [&](const std::string& jpeg, char flags, char layout) {
    const std::string bytes = read_file(jpeg);
    const std::string app3 = std::string("\xff\xe3\x00\x10_JPSJPS_\x00\x04\x00", 15) +
                             std::string(1, flags) + std::string(1, layout) +
                             std::string("\x01", 1);
    return bytes.substr(0, 2) + app3 + bytes.substr(2);
  };
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> as_layout;  // the same views given with --layout
    const char* exiftool_says;           // its reading of the descriptor
  } cases[] = {
      {"plain.jps", read_file(across_rl), {"--layout=sbs-rl", across_rl}, ""},
      {"right-first.jpg",
       with_descriptor(across_rl, '\0', '\2'),
       {"--layout=sbs-rl", across_rl},
       "Side By Side"},
      {"left-first.jps",
       with_descriptor(across_lr, '\4', '\2'),
       {"--layout=sbs", across_lr},
       "Left field first"},
      {"over-under.jpg",
       with_descriptor(down_lr, '\4', '\3'),
       {"--layout=tb", down_lr},
       "Over Under"},
  };
  for (const auto& c : cases) {
    const std::string file = dir.write(c.name, c.content);
    std::vector<std::string> given = c.as_layout;
    given.push_back("5");
    EXPECT_TRUE(run_ok({file, "5"}).out == run_ok(given).out) << c.name;
    const std::string read = run_process("/usr/bin/exiftool", {"-JPS:all", file}).out;
    EXPECT_NE(read.find(c.exiftool_says), std::string::npos) << c.name << ": " << read;
  }
  // A .jps written left view first, against the convention, is found the
  // wrong way round; the warning names the layout that reads it right.
  const std::string wrong = dir.write("wrong.jps", read_file(across_lr));
  const process_result r = run_tool({"--align", wrong, "-o", dir.path("wrong.ppm")});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find(wrong + ": its two views may be the wrong way round"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; --layout=sbs\n"), std::string::npos) << r.err;
}

}  // namespace
