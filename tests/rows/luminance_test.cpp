// Brightness: both methods, the boundary between them, and the values that
// pin each method's weights and rounding.
#include "luminance.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "grey_pixels.h"
#include "luminance_8_bit.h"
#include "luminance_nibbles.h"

namespace {

struct luma_case {
  unsigned maxval;
  rgb_pixel pixel;
  uint32_t expected;
};

class luminance : public ::testing::TestWithParam<luma_case> {};

TEST_P(luminance, of_one_pixel) {
  const luma_case& c = GetParam();
  // The pixel sits between others so that a method reading the wrong column
  // or writing past its own would show.
  rgb_pixel row[3] = {{0, 0, 0}, c.pixel, {c.maxval, c.maxval, c.maxval}};
  uint32_t luma[4] = {7, 7, 7, 0xDEADBEEF};
  to_luma_row(row, luma, 3, c.maxval);
  EXPECT_EQ(luma[0], 0u);
  EXPECT_EQ(luma[1], c.expected) << c.pixel.r << "," << c.pixel.g << "," << c.pixel.b
                                 << " at maxval " << c.maxval;
  EXPECT_EQ(luma[2], c.maxval);
  EXPECT_EQ(luma[3], 0xDEADBEEF);
  if (c.maxval > 255) return;
  // Packed rows (8-bit samples only) are made grey by the same weights.
  unsigned char packed[10] = {0,
                              0,
                              0,
                              static_cast<unsigned char>(c.pixel.r),
                              static_cast<unsigned char>(c.pixel.g),
                              static_cast<unsigned char>(c.pixel.b),
                              static_cast<unsigned char>(c.maxval),
                              static_cast<unsigned char>(c.maxval),
                              static_cast<unsigned char>(c.maxval),
                              0xAB};
  to_grey_packed_row(packed, packed, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(packed[k], 0);
    EXPECT_EQ(packed[3 + k], c.expected) << c.pixel.r << "," << c.pixel.g << "," << c.pixel.b;
    EXPECT_EQ(packed[6 + k], c.maxval);
  }
  EXPECT_EQ(packed[9], 0xAB);
}

INSTANTIATE_TEST_SUITE_P(
    eight_bit, luminance,
    ::testing::Values(luma_case{255, {255, 255, 255}, 255}, luma_case{255, {0, 0, 0}, 0},
                      luma_case{255, {128, 128, 128}, 128}, luma_case{255, {1, 1, 1}, 1},
                      luma_case{255, {255, 0, 0}, 76}, luma_case{255, {0, 255, 0}, 149},
                      luma_case{255, {0, 0, 255}, 28}, luma_case{255, {3, 0, 0}, 0},
                      luma_case{255, {100, 150, 200}, 140}, luma_case{255, {200, 100, 50}, 124},
                      luma_case{1, {1, 1, 1}, 1}, luma_case{1, {1, 0, 1}, 0},
                      luma_case{100, {100, 0, 0}, 30}));

INSTANTIATE_TEST_SUITE_P(
    wide, luminance,
    ::testing::Values(luma_case{1000, {1000, 0, 0}, 299}, luma_case{1000, {0, 1000, 0}, 587},
                      luma_case{1000, {300, 200, 100}, 218}, luma_case{1000, {1, 1, 1}, 1},
                      luma_case{1000, {2, 2, 2}, 2}, luma_case{1000, {1, 0, 0}, 0},
                      luma_case{65535, {65535, 65535, 65535}, 65535},
                      luma_case{65535, {65535, 0, 0}, 19588},
                      luma_case{65535, {0, 65535, 0}, 38443}, luma_case{65535, {0, 0, 65535}, 7504},
                      luma_case{256, {256, 256, 256}, 256},
                      // The same samples as the 8-bit cases, on the other side of 255.
                      luma_case{256, {0, 255, 0}, 150}, luma_case{256, {100, 150, 200}, 141}));

TEST(luminance_tables, hold_weight_times_sample) {
  EXPECT_EQ(luma_red_table[255], 19635u);
  EXPECT_EQ(luma_green_table[255], 38250u);
  EXPECT_EQ(luma_blue_table[255], 7395u);
  EXPECT_EQ(luma_red_table[1] + luma_green_table[1] + luma_blue_table[1], 256u);
}

TEST(luminance_method, follows_maxval_not_the_samples) {
  // Identical low samples; only maxval decides the method.
  rgb_pixel row[1] = {{0, 255, 0}};
  uint32_t luma[1];
  to_luma_row(row, luma, 1, 255);
  EXPECT_EQ(luma[0], 149u);
  to_luma_row(row, luma, 1, 65535);
  EXPECT_EQ(luma[0], 150u);
}

TEST(luminance_method, indexes_tables_by_the_low_8_bits_of_an_out_of_range_sample) {
  // The library never delivers one; the sanitizer build would catch an overrun.
  rgb_pixel row[1] = {{0xFFFFFF00u, 300, 0xFFFFFFFFu}};
  uint32_t luma[1];
  to_luma_row(row, luma, 1, 255);
  EXPECT_EQ(luma[0], (150u * (300 & 0xff) + 29u * 255) >> 8);
}

TEST(luminance_of_grey_rows, is_the_sample_itself_for_every_grey_and_depth) {
  // Every grey of every depth the formats allow, through both methods.
  for (unsigned maxval : {1u, 255u, 256u, 1000u, 65535u}) {
    std::vector<rgb_pixel> row;
    for (uint32_t s = 0; s <= maxval; ++s) row.push_back({s, s, s});
    const int width = static_cast<int>(row.size());
    std::vector<uint32_t> looked_up(row.size()), copied(row.size());
    to_luma_row(row.data(), looked_up.data(), width, maxval);
    to_luma_row_of_grey(row.data(), copied.data(), width);
    for (size_t i = 0; i < row.size(); ++i)
      ASSERT_EQ(looked_up[i], copied[i]) << "grey " << i << " at maxval " << maxval;
  }
}

TEST(luminance_of_grey_rows, takes_each_pixel_s_first_sample) {
  // Distinct samples show a copy from the wrong channel or column; widths
  // around the four-pixel steps, with a sentinel past the row.
  for (int width = 0; width <= 13; ++width) {
    std::vector<rgb_pixel> row;
    for (uint32_t k = 0; k < static_cast<uint32_t>(width); ++k)
      row.push_back({k, 100 + k, 200 + k});
    std::vector<uint32_t> luma(static_cast<size_t>(width) + 1, 0xDEADBEEF);
    to_luma_row_of_grey(row.data(), luma.data(), width);
    for (int k = 0; k < width; ++k)
      EXPECT_EQ(luma[static_cast<size_t>(k)], static_cast<uint32_t>(k));
    EXPECT_EQ(luma.back(), 0xDEADBEEF) << "width " << width;
  }
}

// Packed rows are made grey by multiplying, pixel rows by looking up: the
// same brightness for every 8-bit colour.
TEST(grey_packed_rows, equal_the_table_loop_for_every_colour) {
  constexpr size_t pixels = 256 * 256;
  std::vector<rgb_pixel> row(pixels);
  std::vector<unsigned char> packed(3 * pixels);
  std::vector<uint32_t> looked_up(pixels);
  for (uint32_t r = 0; r < 256; ++r) {
    for (uint32_t gb = 0; gb < pixels; ++gb) {
      row[gb] = {r, gb >> 8, gb & 0xff};
      packed[3 * gb] = static_cast<unsigned char>(r);
      packed[3 * gb + 1] = static_cast<unsigned char>(gb >> 8);
      packed[3 * gb + 2] = static_cast<unsigned char>(gb & 0xff);
    }
    to_grey_packed_row(packed.data(), packed.data(), static_cast<int>(pixels));
    to_luma_row_8_bit(row.data(), looked_up.data(), static_cast<int>(pixels));
    for (size_t i = 0; i < pixels; ++i)
      for (size_t k = 0; k < 3; ++k)
        ASSERT_EQ(packed[3 * i + k], looked_up[i])
            << "r=" << r << " g=" << row[i].g << " b=" << row[i].b;
  }
}

// The shuffle path must give exactly what the three table lookups give.
TEST(luminance_nibble_path, equals_the_table_loop_for_every_colour) {
  if (!luma_nibble_path_available())
    GTEST_SKIP() << "no AVX2 here or in this build: the table loop serves every row";
  constexpr size_t pixels = 256 * 256;
  std::vector<rgb_pixel> row(pixels);
  std::vector<uint32_t> shuffled(pixels), looked_up(pixels);
  for (uint32_t r = 0; r < 256; ++r) {
    for (uint32_t gb = 0; gb < pixels; ++gb) row[gb] = {r, gb >> 8, gb & 0xff};
    ASSERT_EQ(to_luma_pixels_by_nibbles(row.data(), shuffled.data(), pixels), pixels);
    to_luma_row_8_bit(row.data(), looked_up.data(), static_cast<int>(pixels));
    for (size_t i = 0; i < pixels; ++i)
      ASSERT_EQ(shuffled[i], looked_up[i]) << "r=" << r << " g=" << row[i].g << " b=" << row[i].b;
  }
}

TEST(luminance_nibble_path, rows_of_any_width_and_start_match_the_table_loop) {
  // Random samples, also out of range ones (only their low 8 bits count),
  // on rows that start anywhere and end anywhere, with a sentinel past each.
  std::mt19937 random(7);
  const auto sample = [&random] { return static_cast<uint32_t>(random()); };
  std::vector<rgb_pixel> row(300);
  for (auto& p : row) p = {sample(), sample(), sample()};
  for (size_t start = 0; start < 4; ++start) {
    for (int width = 0; width <= 130; ++width) {
      std::vector<uint32_t> fast(static_cast<size_t>(width) + 1, 0xDEADBEEF);
      std::vector<uint32_t> slow(static_cast<size_t>(width) + 1, 0xDEADBEEF);
      to_luma_row(row.data() + start, fast.data(), width, 255);
      to_luma_row_8_bit(row.data() + start, slow.data(), width);
      ASSERT_EQ(fast, slow) << "width " << width << " from pixel " << start;
    }
  }
}

}  // namespace
