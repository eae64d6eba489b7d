#include "vertical_shift.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

struct profiles {
  const int64_t* left;
  const int64_t* right;
  int length;
};

// How unlike the profiles' steps are at one shift: 1 less their
// correlation, so that a view brighter or of more contrast than the other
// (whose steps are the other's, larger) agrees as well as one that is not.
double step_cost(const profiles& p, int shift, uint64_t* steps_compared) {
  const int first = std::max(0, -shift), last = std::min(p.length - 1, p.length - 1 - shift);
  const int count = last - first;
  if (count <= 1) return std::numeric_limits<double>::max();
  *steps_compared += static_cast<uint64_t>(count);
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = first; y < last; ++y) {
    const int yr = y + shift;
    const double a = static_cast<double>(p.left[y + 1] - p.left[y]);
    const double b = static_cast<double>(p.right[yr + 1] - p.right[yr]);
    sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
  }
  const double va = saa - sa * sa / count, vb = sbb - sb * sb / count;
  if (!(va > 0 && vb > 0)) return std::numeric_limits<double>::max();
  return 1 - (sab - sa * sb / count) / std::sqrt(va * vb);
}

struct search_result {
  int best_shift = 0;
  bool unique = false;
};

// The widest search is the pyramid's top: a quarter of its length either way.
constexpr int most_shifts = 2 * (coarse_profile_length / 4) + 1;

// Every shift from low to high; unique when the best is clearly below every
// shift more than one away.
search_result search(const profiles& p, int low, int high, uint64_t* steps_compared) {
  double costs[most_shifts];
  double best = std::numeric_limits<double>::max();
  int best_shift = low;
  for (int shift = low; shift <= high; ++shift) {
    costs[shift - low] = step_cost(p, shift, steps_compared);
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
  // The halved levels of both profiles: less than two profiles in all.
  return length > coarse_profile_length ? 2 * static_cast<size_t>(length) : 0;
}

vertical_match match_profiles(const int64_t* left, const int64_t* right, int length, int max_shift,
                              int64_t* scratch) {
  vertical_match result;
  if (length < 8) return result;
  max_shift = std::min(max_shift, length / 4);
  // Level 0 is the profiles themselves; each level above halves the one below.
  constexpr int most_levels = 32;
  profiles levels[most_levels] = {{left, right, length}};
  int top = 0;
  int64_t* free_space = scratch;
  while (levels[top].length > coarse_profile_length && top + 1 < most_levels) {
    const profiles& below = levels[top];
    const int half = below.length / 2;
    int64_t* sums_left = free_space;
    int64_t* sums_right = free_space + half;
    free_space += 2 * static_cast<size_t>(half);
    for (int i = 0; i < half; ++i) {
      sums_left[i] = below.left[2 * i] + below.left[2 * i + 1];
      sums_right[i] = below.right[2 * i] + below.right[2 * i + 1];
    }
    levels[++top] = {sums_left, sums_right, half};
  }
  const int top_reach = std::min(max_shift >> top, most_shifts / 2);
  const search_result coarse = search(levels[top], -top_reach, top_reach, &result.steps_compared);
  int shift = coarse.best_shift;
  for (int level = top - 1; level >= 0; --level) {
    const int reach = max_shift >> level;
    const int centre = 2 * shift;
    shift = search(levels[level], std::max(-reach, centre - 2), std::min(reach, centre + 2),
                   &result.steps_compared)
                .best_shift;
  }
  result.found = coarse.unique;
  result.shift = shift;
  return result;
}
