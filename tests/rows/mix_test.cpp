// The mixing loop: its 32-bit sums for 8-bit rows and its 64-bit sums for
// wide ones against a plain 64-bit reference at the extremes, its rounding
// and clamping, and where each view's pixels land.
#include "mix.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colour_methods.h"

namespace {

// Works out one channel of one output pixel in 64-bit arithmetic, as the yardstick for both mixing
// tests that use random coefficients. Each coefficient pointer addresses three values, the weights
// of that view's red, green and blue for this channel. A null pixel means the view does not reach
// the column and counts as black.
uint32_t reference_sample(const int32_t* left_coefficients, const int32_t* right_coefficients,
                          const rgb_pixel* l, const rgb_pixel* r, unsigned maxval) {
  long long sum = 0;
  const uint32_t zero[3] = {0, 0, 0};
  // Stepping from r through the next two samples relies on rgb_pixel holding r, g and b side by
  // side in that order.
  const uint32_t* ls = l != nullptr ? &l->r : zero;
  const uint32_t* rs = r != nullptr ? &r->r : zero;
  for (int c = 0; c < 3; ++c)
    sum += static_cast<long long>(left_coefficients[c]) * ls[c] +
           static_cast<long long>(right_coefficients[c]) * rs[c];
  // Coefficients are in units of 1/65536, and the quotient is rounded down: 98304 gives 1. Plain
  // division would round negative sums towards zero, so they take the other branch: -1 becomes
  // -((1 + 65535) / 65536) = -1.
  long long value = sum >= 0 ? sum / 65536 : -((-sum + 65535) / 65536);
  // The clamp has to come before the cast, since a negative value turned unsigned would become a
  // huge sample instead of 0.
  return static_cast<uint32_t>(std::clamp(value, 0LL, static_cast<long long>(maxval)));
}

TEST(mix, sums_without_overflow_and_floors_and_clamps_at_every_depth) {
  // The fixed seed gives the same sequence on each run, so a failing trial can be repeated.
  std::mt19937 random(9);
  // 101 is odd, so a loop taking pixels in steps of two, four or eight has some left over at the
  // end.
  const int width = 101;
  for (unsigned maxval : {1u, 100u, 255u, 256u, 65535u}) {
    for (int trial = 0; trial < 50; ++trial) {
      mix_matrix m{};
      for (int k = 0; k < 9; ++k) {
        // Often the extremes, where a 32-bit sum would overflow first.
        const int32_t pick[4] = {mix_coefficient_limit, -mix_coefficient_limit,
                                 static_cast<int32_t>(random() % (2 * mix_coefficient_limit + 1)) -
                                     mix_coefficient_limit,
                                 static_cast<int32_t>(random() % 3) - 1};
        // Two of the four picks are the limits, the third spans the whole range between them and
        // the last is -1, 0 or 1.
        m.left[k] = pick[random() % 4];
        m.right[k] = pick[random() % 4];
      }
      std::vector<rgb_pixel> left(width), right(width), out(width + 1, rgb_pixel{7, 7, 7});
      for (int i = 0; i < width; ++i) {
        // At least a third of the samples are maxval, so large samples often meet the extreme
        // coefficients.
        auto sample = [&]() -> uint32_t {
          return random() % 3 == 0 ? maxval : static_cast<uint32_t>(random() % (maxval + 1));
        };
        left[i] = {sample(), sample(), sample()};
        right[i] = {sample(), sample(), sample()};
      }
      // With both placements 0, output column i mixes left[i] with right[i], which is what the
      // reference is given below.
      mix_anaglyph_row(left.data(), right.data(), width, out.data(), width, view_placement{0, 0}, m,
                       maxval);
      for (int i = 0; i < width; ++i)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ((&out[i].r)[c],
                    reference_sample(m.left + 3 * c, m.right + 3 * c, &left[i], &right[i], maxval))
              << "maxval " << maxval << ", pixel " << i << ", channel " << c;
      EXPECT_EQ(out[width].r, 7u) << "wrote past the row";
    }
  }
}

TEST(mix, places_each_view_and_treats_the_rest_as_black) {
  // Copy left red to red and right green to green: every output sample says
  // which source pixel it came from, and 0 where a view does not reach.
  mix_matrix m{};
  // 65536 stands for a weight of 1. Index 0 is red from red and index 4 is green from green, as
  // each output channel owns three consecutive coefficients.
  m.left[0] = 65536;
  m.right[4] = 65536;
  const int width = 10;
  std::vector<rgb_pixel> left(width), right(width);
  for (int i = 0; i < width; ++i) {
    left[i] = {100u + i, 0, 0};
    right[i] = {0, 200u + i, 0};
  }
  // Each number is the source column shown in output column 0. With {-4, 2}, the left view starts
  // at column 4 and the right view ends at column 7; with {12, -12}, neither view reaches the row
  // and all of it is black.
  for (view_placement p : {view_placement{0, 0}, placement_for_offset(3), placement_for_offset(10),
                           view_placement{-4, 2}, view_placement{12, -12}}) {
    std::vector<rgb_pixel> out(width + 1, rgb_pixel{7, 7, 7});
    mix_anaglyph_row(left.data(), right.data(), width, out.data(), width, p, m, 255);
    for (int k = 0; k < width; ++k) {
      const int l = k + p.left_from, r = k + p.right_from;
      EXPECT_EQ(out[k].r, l >= 0 && l < width ? 100u + l : 0u) << k;
      EXPECT_EQ(out[k].g, r >= 0 && r < width ? 200u + r : 0u) << k;
      EXPECT_EQ(out[k].b, 0u);
    }
    EXPECT_EQ(out[width].r, 7u);
  }
}

TEST(mix, packed_rows_give_the_reference_sums_wherever_the_views_are_placed) {
  std::mt19937 random(17);
  const int view_width = 67;
  for (unsigned maxval : {1u, 100u, 255u}) {
    for (int trial = 0; trial < 40; ++trial) {
      mix_matrix m{};
      for (int k = 0; k < 9; ++k) {
        // A quarter of the picks are a limit of either sign; the others lie from -200000 to
        // 199999, roughly three times full weight either way.
        const auto pick = [&] {
          return random() % 4 == 0 ? (random() % 2 ? 1 : -1) * mix_coefficient_limit
                                   : static_cast<int32_t>(random() % 400000) - 200000;
        };
        m.left[k] = pick();
        m.right[k] = pick();
      }
      // The output is 48 to 67 columns wide, never wider than the views, so the two widths passed
      // to the call often differ.
      const int out_width = view_width - static_cast<int>(random() % 20);
      // Starts from -40 to 40 leave each view at least 8 visible columns: from -40 in a 48-column
      // row, columns 40 to 47. With {-40, 40}, columns 27 to 39 show neither view.
      const view_placement p{static_cast<int>(random() % 81) - 40,
                             static_cast<int>(random() % 81) - 40};
      std::vector<rgb_pixel> left(view_width), right(view_width);
      std::vector<unsigned char> left_bytes, right_bytes;
      for (int i = 0; i < view_width; ++i) {
        const auto sample = [&] { return static_cast<uint32_t>(random() % (maxval + 1)); };
        left[i] = {sample(), sample(), sample()};
        right[i] = {sample(), sample(), sample()};
        // Narrowing to bytes loses nothing because maxval is at most 255 in this test. The
        // parameter p hides the placement p inside this lambda.
        const auto append = [](std::vector<unsigned char>& bytes, const rgb_pixel& p) {
          bytes.insert(bytes.end(),
                       {static_cast<unsigned char>(p.r), static_cast<unsigned char>(p.g),
                        static_cast<unsigned char>(p.b)});
        };
        append(left_bytes, left[i]);
        append(right_bytes, right[i]);
      }
      std::vector<unsigned char> out(3 * static_cast<size_t>(out_width) + 1, 0xEE);
      mix_anaglyph_packed_row(left_bytes.data(), right_bytes.data(), view_width, out.data(),
                              out_width, p, m, maxval);
      for (int k = 0; k < out_width; ++k) {
        const int l = k + p.left_from, r = k + p.right_from;
        // The bounds are those of the view, not of the output row; outside them a null pointer
        // makes the reference use black.
        const rgb_pixel* lp = l >= 0 && l < view_width ? &left[l] : nullptr;
        const rgb_pixel* rp = r >= 0 && r < view_width ? &right[r] : nullptr;
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out[3 * k + c],
                    reference_sample(m.left + 3 * c, m.right + 3 * c, lp, rp, maxval))
              << "maxval " << maxval << ", column " << k << ", channel " << c;
      }
      EXPECT_EQ(out.back(), 0xEE) << "wrote past the row";
    }
  }
}

TEST(colour_methods, the_first_named_filter_takes_the_right_view_unless_swapped) {
  const mix_matrix plain =
      mix_matrix_for(channel_copy_coefficients(anaglyph_glasses::red_cyan), false);
  EXPECT_EQ(plain.right[0], 65536);  // red from the right view
  EXPECT_EQ(plain.left[4], 65536);   // green and blue from the left
  EXPECT_EQ(plain.left[8], 65536);
  // Passing true exchanges the views, so the first named filter, amber, now takes its channels
  // from the left one.
  const mix_matrix swapped =
      mix_matrix_for(channel_copy_coefficients(anaglyph_glasses::amber_blue), true);
  EXPECT_EQ(swapped.left[0], 65536);  // amber: red and green from the left view
  EXPECT_EQ(swapped.left[4], 65536);
  EXPECT_EQ(swapped.right[8], 65536);  // blue from the right
}

}  // namespace
