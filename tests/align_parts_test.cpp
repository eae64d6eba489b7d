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
    std::vector<double> scratch(2 * 50 + 1);
    const vertical_match m = match_profiles(left.data(), right.data(), 400, 50, scratch.data());
    EXPECT_TRUE(m.found) << shift;
    EXPECT_EQ(m.shift, shift);
  }
  std::vector<int64_t> flat(400, 1000);
  std::vector<double> scratch(101);
  EXPECT_FALSE(match_profiles(flat.data(), flat.data(), 400, 50, scratch.data()).found);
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
