#include "vertical_shift.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

int profile_band(int height) {
  if (height <= profile_length_limit) return 1;
  // Rounded up, without overflowing near INT_MAX.
  return height / profile_length_limit + (height % profile_length_limit != 0 ? 1 : 0);
}

int64_t profile_entry(uint64_t row_sum, int width, unsigned maxval) {
  if (width <= 0) return 0;
  const double m = maxval > 0 ? maxval : 1;
  return static_cast<int64_t>(static_cast<double>(row_sum) / (4.0 * width) * 65280.0 / m);
}

vertical_match match_profiles(const int64_t* left, const int64_t* right, int length, int max_shift,
                              double* costs) {
  vertical_match result;
  if (length < 8) return result;
  max_shift = std::min(max_shift, length / 4);
  // Mean absolute difference of the profiles' steps at each shift.
  double best = std::numeric_limits<double>::max();
  int best_shift = 0;
  for (int shift = -max_shift; shift <= max_shift; ++shift) {
    int64_t total = 0;
    int count = 0;
    for (int y = 0; y + 1 < length; ++y) {
      const int yr = y + shift;
      if (yr < 0 || yr + 1 >= length) continue;
      total += std::llabs((left[y + 1] - left[y]) - (right[yr + 1] - right[yr]));
      ++count;
    }
    const double cost = count > 0 ? static_cast<double>(total) / count : best;
    costs[shift + max_shift] = cost;
    if (cost < best) {
      best = cost;
      best_shift = shift;
    }
  }
  double second = std::numeric_limits<double>::max();
  for (int shift = -max_shift; shift <= max_shift; ++shift)
    if (std::abs(shift - best_shift) > 1) second = std::min(second, costs[shift + max_shift]);
  // A flat pair or two different scenes agree about equally at every shift.
  result.found = best < 0.8 * second;
  result.shift = best_shift;
  return result;
}
