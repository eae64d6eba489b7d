// Composition: which value lands in which column and channel, and which are
// dropped, for the offsets that matter.
#include "compose.h"

#include <gtest/gtest.h>

#include <vector>

#include "luminance.h"

namespace {

// Left values are 100+k and right values 200+k, so every output sample tells
// where it came from; 0 means "no view here".
struct composed {
  std::vector<rgb_pixel> row;
};

composed compose(int width, int offset) {
  std::vector<uint32_t> left(static_cast<size_t>(width)), right(static_cast<size_t>(width));
  for (int k = 0; k < width; ++k) {
    left[static_cast<size_t>(k)] = 100 + static_cast<uint32_t>(k);
    right[static_cast<size_t>(k)] = 200 + static_cast<uint32_t>(k);
  }
  // One spare pixel past the end must stay untouched.
  composed c{std::vector<rgb_pixel>(static_cast<size_t>(width) + 1, rgb_pixel{9, 9, 9})};
  compose_anaglyph_row(left.data(), right.data(), c.row.data(), width, offset);
  return c;
}

void expect_row(const composed& c, const std::vector<rgb_pixel>& expected) {
  ASSERT_EQ(c.row.size(), expected.size() + 1);
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(c.row[k].r, expected[k].r) << "red of column " << k;
    EXPECT_EQ(c.row[k].g, expected[k].g) << "green of column " << k;
    EXPECT_EQ(c.row[k].b, expected[k].b) << "blue of column " << k;
  }
  EXPECT_EQ(c.row.back().r, 9u) << "wrote past the row";
}

TEST(compose, offset_zero_stacks_the_views) {
  expect_row(compose(4, 0), {{200, 100, 100}, {201, 101, 101}, {202, 102, 102}, {203, 103, 103}});
}

TEST(compose, odd_offset_moves_the_right_view_one_further) {
  // Width 6, offset 3: L0, R4 and R5 are dropped.
  expect_row(compose(6, 3), {{0, 101, 101},
                             {0, 102, 102},
                             {200, 103, 103},
                             {201, 104, 104},
                             {202, 105, 105},
                             {203, 0, 0}});
}

TEST(compose, offset_equal_to_the_width) {
  expect_row(compose(4, 4), {{0, 102, 102}, {0, 103, 103}, {200, 0, 0}, {201, 0, 0}});
}

TEST(compose, offset_one_on_width_one) {
  // half_offset 0: only the band without the right view remains.
  expect_row(compose(1, 1), {{0, 100, 100}});
}

TEST(compose, empty_row_writes_nothing) { expect_row(compose(0, 0), {}); }

TEST(compose, default_offset_on_width_100) {
  composed c = compose(100, 30);
  std::vector<rgb_pixel> expected;
  for (uint32_t k = 0; k < 100; ++k) {
    uint32_t red = k >= 15 ? 200 + k - 15 : 0;
    uint32_t green = k < 85 ? 100 + k + 15 : 0;
    expected.push_back({red, green, green});
  }
  expect_row(c, expected);
  EXPECT_EQ(c.row[14].g, 129u);  // L29 is the last left value with no red beside it
  EXPECT_EQ(c.row[99].r, 284u);  // R84 is the last right value shown; R85..R99 are dropped
}

TEST(compose, every_offset_of_short_rows_follows_the_definition) {
  // Widths around the four-pixel steps of the both-views band.
  for (int width = 0; width <= 21; ++width) {
    for (int offset = 0; offset <= width; ++offset) {
      std::vector<rgb_pixel> expected;
      const int half = offset / 2;
      for (int k = 0; k < width; ++k) {
        const int from_right = k + half - offset, from_left = k + half;
        const uint32_t red = from_right >= 0 ? 200 + static_cast<uint32_t>(from_right) : 0;
        const uint32_t grey = from_left < width ? 100 + static_cast<uint32_t>(from_left) : 0;
        expected.push_back({red, grey, grey});
      }
      SCOPED_TRACE(::testing::Message() << "width " << width << ", offset " << offset);
      expect_row(compose(width, offset), expected);
    }
  }
}

TEST(compose, of_grey_rows_equals_their_brightness_composed) {
  // Red samples differ from green and blue, so that reading the wrong
  // channel shows; grey rows are (s, s, s) in real use.
  for (int width = 0; width <= 21; ++width) {
    std::vector<rgb_pixel> left, right;
    for (uint32_t k = 0; k < static_cast<uint32_t>(width); ++k) {
      left.push_back({100 + k, 7, 7});
      right.push_back({200 + k, 8, 8});
    }
    std::vector<uint32_t> left_luma(left.size()), right_luma(right.size());
    to_luma_row_of_grey(left.data(), left_luma.data(), width);
    to_luma_row_of_grey(right.data(), right_luma.data(), width);
    for (int offset = 0; offset <= width; ++offset) {
      std::vector<rgb_pixel> fused(static_cast<size_t>(width) + 1, rgb_pixel{9, 9, 9});
      std::vector<rgb_pixel> apart(fused);
      compose_anaglyph_row_of_grey(left.data(), right.data(), fused.data(), width, offset);
      compose_anaglyph_row(left_luma.data(), right_luma.data(), apart.data(), width, offset);
      for (size_t k = 0; k <= static_cast<size_t>(width); ++k) {
        ASSERT_EQ(fused[k].r, apart[k].r)
            << "width " << width << " offset " << offset << " k " << k;
        ASSERT_EQ(fused[k].g, apart[k].g)
            << "width " << width << " offset " << offset << " k " << k;
        ASSERT_EQ(fused[k].b, apart[k].b)
            << "width " << width << " offset " << offset << " k " << k;
      }
    }
  }
}

}  // namespace
