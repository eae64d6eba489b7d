// The measuring functions on their own: the reduction's limits at the
// extremes of size, the vertical match on profiles, and the choice of the
// nearest disparity among stray matches.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "choose_offset.h"
#include "reduce.h"
#include "vertical_shift.h"

namespace {

TEST(reduction, stays_within_its_limits_for_every_size) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1},
                                                                      {999, 10},
                                                                      {1000, 1000},
                                                                      {1001, 1},
                                                                      {6000, 4000},
                                                                      {INT_MAX, INT_MAX},
                                                                      {8, INT_MAX},
                                                                      {INT_MAX, 8}}) {
    const reduction r = plan_reduction(width, height);
    EXPECT_LE(r.width, reduced_width_limit) << width << "x" << height;
    EXPECT_LE(static_cast<size_t>(r.width) * r.height, reduced_samples_limit);
    EXPECT_GE(r.factor_y, r.factor_x);
    EXPECT_EQ(r.width, width / r.factor_x);
    EXPECT_EQ(r.height, height / r.factor_y);
  }
  EXPECT_GE(profile_band(INT_MAX), 1);
  EXPECT_LE(INT_MAX / profile_band(INT_MAX), profile_length_limit);
  EXPECT_EQ(profile_band(0), 1);
}

TEST(vertical_shift, is_found_where_the_profiles_agree_and_refused_when_flat) {
  std::vector<int64_t> left(400), right(400);
  for (int y = 0; y < 400; ++y) left[y] = (y * 7919 % 211) * 256;
  for (int shift : {0, 5, -9}) {
    for (int y = 0; y < 400; ++y) right[y] = left[std::clamp(y - shift, 0, 399)];
    const vertical_match m = match_profiles(left.data(), right.data(), 400, 50, nullptr);
    EXPECT_TRUE(m.found) << shift;
    EXPECT_EQ(m.shift, shift);
  }
  std::vector<int64_t> flat(400, 1000);
  EXPECT_FALSE(match_profiles(flat.data(), flat.data(), 400, 50, nullptr).found);
}

TEST(vertical_shift, of_long_profiles_is_found_on_a_pyramid_to_the_entry_in_bounded_work) {
  // Longer than the coarse limit: shifts that are and are not multiples of
  // the coarse factor, near the ends of the search too.
  const int length = 200000;
  std::vector<int64_t> left(length), right(length);
  uint32_t noise = 12345;
  int64_t walk = 0;
  for (int y = 0; y < length; ++y) {
    noise = noise * 1103515245u + 12345u;
    walk += static_cast<int64_t>(noise >> 24) - 128;
    left[y] = walk;
  }
  std::vector<int64_t> scratch(profile_scratch_size(length));
  for (int shift : {0, 1, -49, 1234, -24999, 24000}) {
    for (int y = 0; y < length; ++y) right[y] = left[std::clamp(y - shift, 0, length - 1)];
    const vertical_match m =
        match_profiles(left.data(), right.data(), length, length / 8, scratch.data());
    EXPECT_TRUE(m.found) << shift;
    EXPECT_EQ(m.shift, shift);
    // A few passes over the profile, where trying every shift at full
    // length would be length / 4 passes (50000 here).
    EXPECT_LT(m.steps_compared, 40u * length) << shift;
  }
}

TEST(disparities, the_nearest_is_shared_by_enough_matches_and_strays_do_not_count) {
  // 300 background matches near 0, 40 on an object near 20, two strays at 90.
  std::vector<float> d;
  for (int i = 0; i < 300; ++i) d.push_back(static_cast<float>(i % 5) * 0.1f);
  for (int i = 0; i < 40; ++i) d.push_back(20.0f + static_cast<float>(i % 3) * 0.2f);
  d.push_back(90.0f);
  d.push_back(91.5f);
  const disparity_summary s = summarise_disparities(d.data(), d.size(), d.size());
  EXPECT_TRUE(s.enough);
  EXPECT_NEAR(s.near, 20.2, 0.25);
  EXPECT_NEAR(s.center, 0.2, 0.25);
  EXPECT_FALSE(s.all_negative);
  // Too few matches for the blocks tried is not enough.
  EXPECT_FALSE(summarise_disparities(d.data(), 11, 11).enough);
  EXPECT_FALSE(summarise_disparities(d.data(), 100, 2001).enough);
}

}  // namespace
