// JPEG output and the metadata carried to JPEG and PNG outputs, through
// the real binary, read back by Pillow and ImageMagick: the pixels within
// the codec's error of the PPM output, 4:4:4 as the file says, 16-bit
// pictures scaled; EXIF written by Pillow read back tag by tag, with the
// orientation, the size and the GPS block as the options say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

const std::string python = "/usr/bin/python3";
const std::string camera = TESTS_DIR "/camera_helper.py";
const std::string metadata = TESTS_DIR "/metadata_helper.py";

bool ready() {
  return format_built_in("JPEG") && ::access(python.c_str(), X_OK) == 0 &&
         run_process(python, {"-c", "import PIL.ImageCms"}).exit_status == 0;
}

#define REQUIRE_JPEG_AND_PILLOW() NEED(ready(), "JPEG in the build, or Pillow with ImageCms")

std::string ok(const process_result& r) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// What Pillow reads of a picture: the pixels (as a raw PPM) or the tags.
test_image pillow_pixels(const scratch_dir& dir, const std::string& file) {
  const std::string dumped = dir.path("dumped.ppm");
  ok(run_process(python, {camera, "dump", file, dumped}));
  return parse_raw_ppm(read_file(dumped));
}

std::map<std::string, std::string> pillow_tags(const std::string& file) {
  std::map<std::string, std::string> tags;
  const std::string said = ok(run_process(python, {metadata, "tags", file}));
  size_t at = 0;
  while (at < said.size()) {
    const size_t end = said.find('\n', at), equals = said.find('=', at);
    tags[said.substr(at, equals - at)] = said.substr(equals + 1, end - equals - 1);
    at = end + 1;
  }
  return tags;
}

struct difference {
  unsigned largest = 0;
  double mean = 0;
};

difference between(const test_image& a, const test_image& b) {
  difference d;
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    for (auto [x, y] : {std::pair{a.pixels[i].r, b.pixels[i].r},
                        {a.pixels[i].g, b.pixels[i].g},
                        {a.pixels[i].b, b.pixels[i].b}}) {
      const unsigned e = x > y ? x - y : y - x;
      d.largest = std::max(d.largest, e);
      d.mean += e;
    }
  d.mean /= 3.0 * static_cast<double>(a.pixels.size());
  return d;
}

TEST(jpeg_output, reads_back_as_the_anaglyph_in_4_4_4) {
  REQUIRE_JPEG_AND_PILLOW();
  scratch_dir dir;
  const std::string l = SAMPLE_DIR "/aloe-left.ppm", r = SAMPLE_DIR "/aloe-right.ppm";
  const test_image ppm = parse_raw_ppm(ok(run_tool({"--method=dubois", "--swap", l, r, "34"})));
  size_t smaller = 0;
  for (const char* quality : {"85", "92", "100"}) {
    const std::string jpg = dir.path(std::string("q") + quality + ".jpg");
    ok(run_tool({"--method=dubois", "--swap", l, r, "34", "--quality", quality, "-o", jpg}));
    EXPECT_EQ(pillow_tags(jpg)["sampling"], "0") << quality;
    EXPECT_EQ(
        ok(run_process("/usr/bin/identify", {"-format", "%m %wx%h %[jpeg:sampling-factor]", jpg})),
        "JPEG 320x277 1x1,1x1,1x1")
        << quality;
    const difference d = between(pillow_pixels(dir, jpg), ppm);
    if (std::string(quality) == "100") {
      EXPECT_LE(d.largest, 8u);
      EXPECT_LE(d.mean, 1.0);
    }
    const size_t size = read_file(jpg).size();
    EXPECT_GT(size, smaller) << quality;
    smaller = size;
  }
  // Standard output, by --output-format: the same file as -o writes.
  EXPECT_TRUE(ok(run_tool({"--method=dubois", "--swap", l, r, "34", "--output-format=jpeg"})) ==
              read_file(dir.path("q92.jpg")));
}

TEST(jpeg_output, of_16_bit_and_odd_maxvals_is_scaled_to_8_bits) {
  REQUIRE_JPEG_AND_PILLOW();
  scratch_dir dir;
  for (unsigned maxval : {65535u, 1000u}) {
    const test_image picture = sample_picture(40, 24, maxval, false);
    const std::string p = dir.write("p.ppm", encode_pnm(picture, '6'));
    const test_image ppm = parse_raw_ppm(ok(run_tool({"--method=color", p, p, "0"})));
    ok(run_tool({"--method=color", p, p, "0", "--quality=100", "-o", dir.path("p.jpeg")}));
    test_image scaled = ppm;
    for (rgb_pixel& px : scaled.pixels)
      for (unsigned* v : {&px.r, &px.g, &px.b}) *v = (*v * 255 + maxval / 2) / maxval;
    const difference d = between(pillow_pixels(dir, dir.path("p.jpeg")), scaled);
    EXPECT_LE(d.largest, 10u) << maxval;
    EXPECT_LE(d.mean, 2.0) << maxval;
  }
}

TEST(jpeg_output, options_that_do_not_fit_are_refused) {
  scratch_dir dir;
  const std::string p = dir.write("p.ppm", encode_pnm(sample_picture(8, 2, 255, false), '6'));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{p, p, "0", "--quality=90"},
       "--quality is for JPEG output: give -o FILE.jpg or --output-format=jpeg"},
      {{p, p, "0", "--quality=90", "-o", dir.path("x.png")},
       "--quality is for JPEG output: give -o FILE.jpg or --output-format=jpeg"},
      {{p, p, "0", "--quality=0", "-o", dir.path("x.jpg")},
       "bad --quality value '0' (allowed: a JPEG or WebP quality from 1 to 100)"},
      {{p, p, "0", "--quality=101", "-o", dir.path("x.jpg")},
       "bad --quality value '101' (allowed: a JPEG or WebP quality from 1 to 100)"},
      {{"--frames", p, p, "0", "-o", dir.path("x.jpg")},
       "a JPEG holds one picture: write the frames of --frames as PPM"},
      {{p, p, "0", "-o", dir.path("x.jpg"), "--output-format=png"},
       "options --output=" + dir.path("x.jpg") + " and --output-format=png disagree"},
  };
  for (const auto& c : cases) {
    process_result r = run_tool(c.args);
    EXPECT_EQ(r.exit_status, 1) << c.message;
    EXPECT_EQ(r.err, "anaglyph: " + c.message + "\n");
    EXPECT_FALSE(std::ifstream(dir.path("x.jpg")).good());
  }
}

// A camera's pair: the left view's EXIF and profile carried over.
struct camera_pair {
  scratch_dir dir;
  std::string left = dir.path("left.jpg"), right = dir.path("right.jpg");
  explicit camera_pair(const char* orientation) {
    const std::string l = SAMPLE_DIR "/aloe-left.ppm", r = SAMPLE_DIR "/aloe-right.ppm";
    ok(run_process(python, {metadata, "exif-jpeg", l, left, orientation}));
    ok(run_process(python, {metadata, "exif-jpeg", r, right, orientation}));
  }
};

TEST(metadata, of_the_left_view_reaches_jpeg_and_png_with_the_shown_orientation_and_size) {
  REQUIRE_JPEG_AND_PILLOW();
  const struct {
    const char* orientation;
    std::vector<std::string> options;
    const char* size;
    const char* shown_orientation;
  } cases[] = {
      {"1", {}, "320x277", "1"},
      // Turned a quarter as EXIF says, and saying so no more.
      {"6", {}, "277x320", "1"},
      // Kept as stored, the tag still turns it for a viewer.
      {"6", {"--no-orientation"}, "320x277", "6"},
  };
  for (const auto& c : cases) {
    camera_pair pair(c.orientation);
    for (const char* name : {"out.jpg", "out.png"}) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {pair.left, pair.right, "0", "-o", pair.dir.path(name)});
      ok(run_tool(args));
      auto tags = pillow_tags(pair.dir.path(name));
      const std::string what = std::string(name) + " orientation " + c.orientation;
      EXPECT_EQ(tags["size"], c.size) << what;
      EXPECT_EQ(tags["orientation"], c.shown_orientation) << what;
      EXPECT_EQ(tags["make"], "Testmaker") << what;
      EXPECT_EQ(tags["model"], "Stereo 1") << what;
      EXPECT_EQ(tags["original"], "2026:12:18 09:59:58") << what;
      EXPECT_EQ(tags["pixel_x"] + "x" + tags["pixel_y"], c.size) << what;
      EXPECT_EQ(tags["gps"], "4") << what;
      EXPECT_EQ(tags["icc"], pillow_tags(pair.left)["icc"]) << what;
    }
  }
}

TEST(metadata, no_gps_wipes_the_position_and_strip_writes_none) {
  REQUIRE_JPEG_AND_PILLOW();
  camera_pair pair("1");
  for (const char* name : {"out.jpg", "out.png"}) {
    const std::string out = pair.dir.path(name);
    ok(run_tool({"--no-gps", pair.left, pair.right, "0", "-o", out}));
    auto tags = pillow_tags(out);
    EXPECT_EQ(tags["gps"], "0") << name;
    EXPECT_EQ(tags["make"], "Testmaker") << name;
    // Not a byte of the position is left: 52 degrees, 30 minutes, 7 seconds
    // as rationals over 1, in the EXIF's big-endian order.
    const std::string bytes = read_file(out);
    for (const std::string& rational :
         {std::string("\0\0\0\x34\0\0\0\x01", 8), std::string("\0\0\0\x07\0\0\0\x01", 8)})
      EXPECT_EQ(bytes.find(rational), std::string::npos) << name;
    ok(run_tool({"--strip", pair.left, pair.right, "0", "-o", out}));
    tags = pillow_tags(out);
    EXPECT_EQ(tags["make"], "") << name;
    EXPECT_EQ(tags["icc"], "0") << name;
  }
}

TEST(metadata, of_an_mpo_file_is_its_first_views) {
  REQUIRE_JPEG_AND_PILLOW();
  scratch_dir dir;
  const std::string mpo = dir.path("pair.mpo"), out = dir.path("out.jpg");
  ok(run_process(python, {metadata, "exif-mpo", SAMPLE_DIR "/aloe-left.ppm",
                          SAMPLE_DIR "/aloe-right.ppm", mpo}));
  ok(run_tool({mpo, "34", "--crop", "-o", out}));
  auto tags = pillow_tags(out);
  EXPECT_EQ(tags["make"], "Testmaker");
  EXPECT_EQ(tags["size"], "286x277");
  EXPECT_EQ(tags["pixel_x"] + "x" + tags["pixel_y"], "286x277");
  EXPECT_NE(tags["icc"], "0");
}

// EXIF made by hand, little-endian: IFD0 with a make, an orientation and a
// GPS pointer; the GPS IFD with a latitude of 52/1, 30/1, 7/1 (the GPS IFD
// ends at byte 114); IFD1 naming a thumbnail that follows it.
std::string hand_made_exif(bool gps_damaged, const std::string& magic = "II*") {
  std::string t;
  const auto u16 = [&](unsigned v) {
    t += static_cast<char>(v & 0xff), t += static_cast<char>(v >> 8);
  };
  const auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
  const auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
    u16(tag), u16(type), u32(count), u32(value);
  };
  t += magic;
  t += '\0';
  u32(8);
  u16(3);  // IFD0 at 8
  entry(0x010f, 2, 10, 50);
  entry(0x0112, 3, 1, 1);
  entry(0x8825, 4, 1, 60);
  u32(114);
  t += std::string("Testmaker\0", 10);  // at 50
  u16(gps_damaged ? 200 : 2);           // GPS IFD at 60
  entry(0x0001, 2, 2, 'N');
  entry(0x0002, 5, 3, 90);
  u32(0);
  for (unsigned v : {52u, 1u, 30u, 1u, 7u, 1u}) u32(v);  // at 90
  u16(2);                                                // IFD1 at 114
  const std::string thumbnail = "\xff\xd8" + std::string(60, 'T') + "THUMBNAIL\xff\xd9";
  entry(0x0201, 4, 1, 144);
  entry(0x0202, 4, 1, static_cast<unsigned>(thumbnail.size()));
  u32(0);
  return t + thumbnail;  // at 144
}

std::string with_exif(const std::string& jpeg, const std::string& tiff) {
  const size_t length = 2 + 6 + tiff.size();
  return jpeg.substr(0, 2) + "\xff\xe1" + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + std::string("Exif\0\0", 6) + tiff + jpeg.substr(2);
}

// The EXIF a JPEG's APP1 segment or a PNG's eXIf chunk holds; empty for none.
std::string exif_of(const std::string& file) {
  if (file.compare(1, 3, "PNG") == 0) {
    const size_t at = file.find("eXIf");
    if (at == std::string::npos) return "";
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(file[k]); };
    const size_t length =
        byte(at - 4) << 24 | byte(at - 3) << 16 | byte(at - 2) << 8 | byte(at - 1);
    return file.substr(at + 4, length);
  }
  const size_t at = file.find(std::string("\xff\xe1\0\0Exif\0\0", 10).substr(4));
  if (at == std::string::npos || at < 4) return "";
  const size_t length =
      static_cast<unsigned char>(file[at - 2]) << 8 | static_cast<unsigned char>(file[at - 1]);
  return file.substr(at + 6, length - 8);
}

// What is carried of EXIF is what can be corrected: the thumbnail's bytes
// are gone, not only unlinked; no GPS block that cannot be wiped whole;
// nothing that is not a TIFF structure.
TEST(metadata, carried_over_keeps_no_thumbnail_nor_anything_it_cannot_correct) {
  REQUIRE_JPEG_AND_PILLOW();
  scratch_dir dir;
  const std::string base = dir.path("base.jpg");
  ok(run_tool({SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", "0", "-o", base}));
  const std::string jpeg = read_file(base);
  const std::string whole = hand_made_exif(false);
  // Kept: the 114 bytes before the thumbnail, IFD0 now the last IFD.
  std::string kept = whole.substr(0, 114);
  kept.replace(46, 4, std::string(4, '\0'));
  // A damaged GPS block hides where the structure ends: the thumbnail is
  // wiped in place.
  std::string wiped = hand_made_exif(true);
  wiped.replace(46, 4, std::string(4, '\0'));
  wiped.replace(114, wiped.size() - 114, std::string(wiped.size() - 114, '\0'));
  const struct {
    const char* what;
    std::string exif;
    std::vector<std::string> options;
    std::string carried;
    bool warned;
  } cases[] = {
      {"a thumbnail", whole, {}, kept, false},
      {"a damaged GPS block", hand_made_exif(true), {}, wiped, false},
      {"a damaged GPS block, --no-gps", hand_made_exif(true), {"--no-gps"}, "", true},
      {"no TIFF structure", hand_made_exif(false, "XX*"), {}, "", false},
  };
  for (const auto& c : cases) {
    const std::string left = dir.write("left.jpg", with_exif(jpeg, c.exif));
    for (const char* name : {"out.jpg", "out.png"}) {
      const std::string out = dir.path(name);
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {left, base, "0", "-o", out});
      process_result r = run_tool(args);
      EXPECT_EQ(r.exit_status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, c.warned ? "anaglyph: warning: " + out +
                                      ": the EXIF to carry over is damaged, so none is written\n"
                                : "")
          << c.what;
      EXPECT_TRUE(exif_of(read_file(out)) == c.carried) << c.what << " in " << name;
      EXPECT_EQ(read_file(out).find("THUMBNAIL"), std::string::npos) << c.what << " in " << name;
    }
  }
}

}  // namespace
