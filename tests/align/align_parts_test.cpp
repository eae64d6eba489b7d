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

// A grid of 30 x 20 blocks: the background at disparities near 0 and 3 (a
// slope from the top down), an object of 5 x 4 blocks near 20, and strays:
// two lone blocks at 90, and a line of blocks near 40 that never form a
// region of 6 together (each alone in its row of the grid).
TEST(disparities, the_nearest_is_a_connected_region_and_strays_do_not_count) {
  std::vector<depth_sample> samples;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      float d = static_cast<float>(y) * 0.15f;
      if (x >= 10 && x < 15 && y >= 8 && y < 12) d = 20.0f + static_cast<float>(x % 3) * 0.2f;
      if ((x == 3 && y == 3) || (x == 25 && y == 17)) d = 90.0f;
      if (x == 2 * y && y % 2 == 0 && y < 10) d = 40.0f;
      samples.push_back({x, y, d});
    }
  std::vector<int> cells(30 * 20), parent(samples.size()), size(samples.size());
  const depth_room room{cells.data(), 30, 20, parent.data(), size.data()};
  for (bool reversed : {false, true}) {
    std::vector<depth_sample> given = samples;
    if (reversed) std::reverse(given.begin(), given.end());
    const disparity_summary s = summarise_depth(given.data(), given.size(), given.size(), room);
    EXPECT_TRUE(s.enough);
    // The sixth block of the object completes a region of six.
    EXPECT_GE(s.near, 20.0);
    EXPECT_LE(s.near, 20.4);
    EXPECT_NEAR(s.center, 1.5, 0.2);
    EXPECT_EQ(s.far, 0.0);  // the top row is a region of its own
  }
  // Too few matches for the blocks tried is not enough.
  EXPECT_FALSE(summarise_depth(samples.data(), 11, 11, room).enough);
  EXPECT_FALSE(summarise_depth(samples.data(), 100, 2001, room).enough);
}

}  // namespace
