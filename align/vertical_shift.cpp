#include "vertical_shift.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Mean absolute difference of the profiles' steps at one shift.
double step_cost(const int64_t* left, const int64_t* right, int length, int shift) {
  int64_t total = 0;
  int count = 0;
  const int first = std::max(0, -shift), last = std::min(length - 1, length - 1 - shift);
  for (int y = first; y < last; ++y) {
    const int yr = y + shift;
    total += std::llabs((left[y + 1] - left[y]) - (right[yr + 1] - right[yr]));
    ++count;
  }
  return count > 0 ? static_cast<double>(total) / count : std::numeric_limits<double>::max();
}

struct search_result {
  int best_shift = 0;
  bool unique = false;
};

// At most this many shifts are searched at once: a quarter of a coarse
// profile either way, or the window of a refinement.
constexpr int most_shifts = 2 * (coarse_profile_length / 4) + 1;

// Every shift from low to high; unique when the best is clearly below every
// shift more than one away.
search_result search(const int64_t* left, const int64_t* right, int length, int low, int high) {
  double costs[most_shifts];
  double best = std::numeric_limits<double>::max();
  int best_shift = low;
  for (int shift = low; shift <= high; ++shift) {
    costs[shift - low] = step_cost(left, right, length, shift);
    if (costs[shift - low] < best) {
      best = costs[shift - low];
      best_shift = shift;
    }
  }
  double second = std::numeric_limits<double>::max();
  for (int shift = low; shift <= high; ++shift)
    if (std::abs(shift - best_shift) > 1) second = std::min(second, costs[shift - low]);
  // A flat pair or two different scenes agree about equally at every shift.
  return {best_shift, best < 0.8 * second};
}

}  // namespace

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

size_t profile_scratch_size(int length) {
  return length > coarse_profile_length ? 2 * static_cast<size_t>(coarse_profile_length) : 0;
}

vertical_match match_profiles(const int64_t* left, const int64_t* right, int length, int max_shift,
                              int64_t* scratch) {
  vertical_match result;
  if (length < 8) return result;
  max_shift = std::min(max_shift, length / 4);
  if (length <= coarse_profile_length) {
    const search_result s = search(left, right, length, -max_shift, max_shift);
    result.found = s.unique;
    result.shift = s.best_shift;
    return result;
  }
  // Coarse: sums of factor entries, whose steps are as comparable as the
  // entries' own; the decision whether a shift stands out is taken here.
  const int factor = length / coarse_profile_length + (length % coarse_profile_length != 0);
  const int coarse_length = length / factor;
  int64_t* coarse_left = scratch;
  int64_t* coarse_right = scratch + coarse_length;
  for (int i = 0; i < coarse_length; ++i) {
    coarse_left[i] = coarse_right[i] = 0;
    for (int k = 0; k < factor; ++k) {
      coarse_left[i] += left[i * factor + k];
      coarse_right[i] += right[i * factor + k];
    }
  }
  const int coarse_max = max_shift / factor;
  const search_result coarse =
      search(coarse_left, coarse_right, coarse_length, -coarse_max, coarse_max);
  // Fine: the full profiles near the coarse answer.
  const int centre = coarse.best_shift * factor;
  const int reach = std::min(2 * factor, most_shifts / 2);
  const search_result fine = search(left, right, length, std::max(-max_shift, centre - reach),
                                    std::min(max_shift, centre + reach));
  result.found = coarse.unique;
  result.shift = fine.best_shift;
  return result;
}
