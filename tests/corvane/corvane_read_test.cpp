// Decoding: every form of one picture gives the same pixels, and the details
// of the encodings (comments, whitespace, byte order, bit packing) hold.
#include <gtest/gtest.h>

#include <vector>

#include "pnm_fixture.h"
#include "process.h"

namespace {

// One way to write a picture: the digit after the P, the maxval, and the format code the reader
// must report for it. Bitmaps list maxval 1, as their header holds none.
struct form_case {
  char magic;
  unsigned maxval;
  int expected_format;
};

class every_form : public ::testing::TestWithParam<form_case> {};

// Encodes a generated picture in the form under test, reads it back whole, then for maxvals that
// fit a byte opens the same file again and reads it row by row as packed bytes. Both readings are
// held against the one source picture.
TEST_P(every_form, decodes_to_the_encoded_pixels) {
  const form_case c = GetParam();
  const bool bitmap = c.magic == '1' || c.magic == '4';
  // A bitmap counts as grey too, since a P1 or P4 file has one bit a pixel and no room for colour;
  // P3 and P6 alone get a coloured picture.
  const bool grey = c.magic == '2' || c.magic == '5' || bitmap;
  // Width 11 exercises a partial last byte in P4 and a two-line plain row.
  test_image picture = sample_picture(11, 4, bitmap ? 1 : c.maxval, grey);
  scratch_dir dir;
  std::string path = dir.write("picture", encode_pnm(picture, c.magic));

  int format = 0;
  test_image decoded = read_with_library(path, &format);
  EXPECT_EQ(format, c.expected_format);
  EXPECT_EQ(decoded.width, 11);
  EXPECT_EQ(decoded.height, 4);
  EXPECT_EQ(decoded.maxval, bitmap ? 1u : c.maxval);
  // Fatal on a mismatch, because the loop below indexes both pixel lists by the source's size.
  ASSERT_EQ(decoded.pixels.size(), picture.pixels.size());
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    EXPECT_TRUE(decoded.pixels[i] == picture.pixels[i]) << "pixel " << i;
  // A packed sample is one byte, so the cases with maxval 256, 1000 and 65535 end here.
  if (c.maxval > 255) return;

  // Packed rows: three bytes a pixel, and not one past the row.
  pm_context* ctx = pm_newcontext();
  pm_stream* in = nullptr;
  ASSERT_EQ(pm_openread(ctx, path.c_str(), &in), pm_ok);
  pm_header h;
  ASSERT_EQ(ppm_readheader(in, &h), pm_ok);
  const int width = h.width;
  // For width 11 this is 33 bytes of samples and one guard byte, 0xEE, which must survive each row
  // read.
  std::vector<unsigned char> row(3 * static_cast<size_t>(width) + 1, 0xEE);
  for (int y = 0; y < h.height; ++y) {
    ASSERT_EQ(ppm_readpackedrow(in, row.data(), width), pm_ok);
    for (int x = 0; x < width; ++x) {
      // Samples are compared as stored, not stretched to 0..255: under maxval 7 a full sample is
      // the byte 7.
      const rgb_pixel& p = picture.pixels[static_cast<size_t>(y) * width + x];
      EXPECT_EQ(row[3 * x], p.r) << "row " << y << ", column " << x;
      EXPECT_EQ(row[3 * x + 1], p.g) << "row " << y << ", column " << x;
      EXPECT_EQ(row[3 * x + 2], p.b) << "row " << y << ", column " << x;
    }
    EXPECT_EQ(row.back(), 0xEE) << "past the row";
  }
  EXPECT_EQ(pm_closestream(in), pm_ok);
  pm_freecontext(ctx);
}

// Maxval 256 is the smallest that takes two bytes a sample in a raw file, and 7 is one far below a
// full byte.
INSTANTIATE_TEST_SUITE_P(
    formats, every_form,
    ::testing::Values(form_case{'1', 1, pbm_plain_format}, form_case{'4', 1, pbm_raw_format},
                      form_case{'2', 255, pgm_plain_format}, form_case{'5', 255, pgm_raw_format},
                      form_case{'2', 1000, pgm_plain_format}, form_case{'5', 1000, pgm_raw_format},
                      form_case{'3', 255, ppm_plain_format}, form_case{'6', 255, ppm_raw_format},
                      form_case{'3', 65535, ppm_plain_format},
                      form_case{'6', 65535, ppm_raw_format}, form_case{'6', 7, ppm_raw_format},
                      form_case{'5', 256, pgm_raw_format}),
    [](const ::testing::TestParamInfo<form_case>& info) {
      // Gives names such as P5_maxval_256. Test names must be unique, so no two cases may share
      // both magic and maxval.
      return std::string("P") + info.param.magic + "_maxval_" + std::to_string(info.param.maxval);
    });

// A file spelled out byte by byte and the pixels it must give, row after row. The name becomes the
// test's name, so it may hold only letters, digits and underscores.
struct bytes_case {
  const char* name;
  std::string bytes;
  std::vector<rgb_pixel> expected;
};

class exact_bytes : public ::testing::TestWithParam<bytes_case> {};

TEST_P(exact_bytes, decode_as_expected) {
  const bytes_case& c = GetParam();
  scratch_dir dir;
  test_image decoded = read_with_library(dir.write("image", c.bytes));
  ASSERT_EQ(decoded.pixels.size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i)
    EXPECT_TRUE(decoded.pixels[i] == c.expected[i])
        << "pixel " << i << " is " << decoded.pixels[i].r << "," << decoded.pixels[i].g << ","
        << decoded.pixels[i].b;
}

// Bitmap pixels decode with maxval 1, so white is 1, while in the file a set bit is black: the
// plain row 010 reads white, black, white.
const rgb_pixel white{1, 1, 1};
const rgb_pixel black{0, 0, 0};

// Bytes with a zero among them need the explicit length, or the string would stop at it. In the
// padding case 0x81 0xFF is black, six whites, black, then two blacks from the top bits of 0xFF;
// its other six bits are ignored.
INSTANTIATE_TEST_SUITE_P(
    encodings, exact_bytes,
    ::testing::Values(
        bytes_case{"comments_and_odd_whitespace",
                   "P2#after magic\n \t3# width\r\n\v\f1\n#only a comment\n  9\n"
                   "\t1\r\n2\v\f  9",
                   {{1, 1, 1}, {2, 2, 2}, {9, 9, 9}}},
        bytes_case{"comment_runs_to_the_end_of_the_line",
                   "P5 1 1 #255 hides this\n200\n\xC8",
                   {{200, 200, 200}}},
        bytes_case{"sixteen_bit_most_significant_first",
                   std::string("P6 1 1 65535\n\x12\x34\xAB\xCD\x00\x01", 19),
                   {{0x1234, 0xABCD, 0x0001}}},
        bytes_case{"raw_raster_starts_after_one_whitespace",
                   std::string("P5 2 1 255\n\n\x20", 13),
                   {{10, 10, 10}, {32, 32, 32}}},
        bytes_case{"pbm_row_padding_is_ignored",
                   // Width 10: each row is two bytes; padding bits are set on purpose.
                   std::string("P4 10 2\n\x81\xFF\x00\x7F", 12),
                   {black, white, white, white, white, white, white, black, black, black,
                    white, white, white, white, white, white, white, white, white, black}},
        bytes_case{"plain_pbm_without_whitespace",
                   "P1 3 2\n010\n1\n 1 0",
                   {white, black, white, black, black, white}},
        bytes_case{"plain_numbers_with_leading_zeros",
                   "P2 2 1 255 0000255 007",
                   {{255, 255, 255}, {7, 7, 7}}},
        bytes_case{"plain_samples_of_every_length_and_separator",
                   "P3 2 2 65535\n1 22 333\t4444\r\n55555 065535\v\f0 00 000000\n0000001 "
                   "7   8\n\n\n\n\n\n\n\n",
                   {{1, 22, 333}, {4444, 55555, 65535}, {0, 0, 0}, {1, 7, 8}}},
        bytes_case{"only_the_first_image_is_read", "P2 1 1 9 4\nP2 1 1 9 5\n", {{4, 4, 4}}},
        bytes_case{"empty_image", "P6 0 0 255\n", {}}),
    [](const ::testing::TestParamInfo<bytes_case>& info) { return std::string(info.param.name); });

TEST(raw_bitmap_rows, wider_than_a_stream_buffer_are_read_whole_and_within_the_row) {
  // Rows of more than 128 KiB cross a buffer refill, and a width that is not
  // a multiple of 8 leaves padding in each row's last byte; a sentinel after
  // each row shows any pixel written past its end.
  const rgb_pixel sentinel{7, 7, 7};
  // The rows take 131073, 131073 and 132073 bytes, just over 128 KiB (131072), with 5, 1 and 3
  // padding bits.
  for (int width : {1048579, 1048583, 1048576 + 8 * 1000 + 5}) {
    test_image picture = sample_picture(width, 3, 1, true);
    scratch_dir dir;
    const std::string path = dir.write("wide.pbm", encode_pnm(picture, '4'));
    pm_context* ctx = pm_newcontext();
    pm_stream* in = nullptr;
    ASSERT_EQ(pm_openread(ctx, path.c_str(), &in), pm_ok);
    pm_header header;
    ASSERT_EQ(ppm_readheader(in, &header), pm_ok);
    const int w = header.width;
    // The buffer is sized by width but the reads are told w, so the two must agree before any row
    // is read.
    ASSERT_EQ(w, width);
    // Padding is at most 7 bits, so a last byte unpacked in full would still land in these 8 spare
    // pixels, where the check sees it. No bitmap sample can be 7.
    std::vector<rgb_pixel> row(static_cast<size_t>(width) + 8, sentinel);
    for (int y = 0; y < header.height; ++y) {
      ASSERT_EQ(ppm_readrow(in, row.data(), w), pm_ok);
      for (int k = 0; k < 8; ++k)
        ASSERT_TRUE(row[static_cast<size_t>(width) + k] == sentinel) << width << ": past the row";
      for (int x = 0; x < width; ++x)
        ASSERT_TRUE(row[x] == picture.pixels[static_cast<size_t>(y) * width + x])
            << "width " << width << ", row " << y << ", column " << x;
    }
    EXPECT_EQ(pm_closestream(in), pm_ok);
    pm_freecontext(ctx);
  }
}

}  // namespace
