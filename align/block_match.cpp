#include "block_match.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Blocks with less detail than this (mean absolute step between
// neighbouring samples, in 1/64 of a level) are flat and not matched.
constexpr uint32_t texture_threshold = 64 / 4;
// Matching costs blocks x candidates; this many blocks are plenty.
constexpr size_t block_budget = 6000;
// The best cost must be below this share of the next best one.
constexpr double uniqueness_ratio = 0.85;

uint32_t block_sad(const uint8_t* a, const uint8_t* b, int stride) {
#if defined(__SSE2__)
  // One psadbw per row of eight samples.
  static_assert(block_size == 8, "the vector path reads rows of eight samples");
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < block_size; ++y) {
    const __m128i ra = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * stride));
    const __m128i rb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * stride));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(ra, rb));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
#else
  uint32_t sum = 0;
  for (int y = 0; y < block_size; ++y)
    for (int x = 0; x < block_size; ++x)
      sum += static_cast<uint32_t>(std::abs(a[y * stride + x] - b[y * stride + x]));
  return sum;
#endif
}

uint32_t block_texture(const uint8_t* a, int stride) {
  uint32_t sum = 0;
  for (int y = 0; y < block_size; ++y)
    for (int x = 0; x + 1 < block_size; ++x)
      sum += static_cast<uint32_t>(std::abs(a[y * stride + x + 1] - a[y * stride + x]));
  return sum * 64 / (block_size * (block_size - 1));
}

struct best_shift {
  bool unique = false;
  int shift = 0;
  double sub_column = 0;
};

// Searches the block of `from` at (x, y) in `to` at (x - d, y + dy) for d in
// -max..max; sign is +1 for left-to-right, -1 for right-to-left.
best_shift search(const match_field& f, const uint8_t* from, const uint8_t* to, int x, int y,
                  int dy, int sign, uint32_t* costs) {
  best_shift result;
  const int max = f.max_disparity;
  const uint32_t none = std::numeric_limits<uint32_t>::max();
  uint32_t best = none;
  int best_d = 0;
  const uint8_t* block = from + static_cast<size_t>(y) * f.width + x;
  for (int d = -max; d <= max; ++d) {
    const int tx = x - sign * d;
    uint32_t cost = none;
    if (tx >= 0 && tx + block_size <= f.width)
      cost = block_sad(block, to + static_cast<size_t>(y + dy) * f.width + tx, f.width);
    costs[d + max] = cost;
    if (cost < best) {
      best = cost;
      best_d = d;
    }
  }
  if (best == none) return result;
  uint32_t second = none;
  for (int d = -max; d <= max; ++d)
    if (std::abs(d - best_d) > 1) second = std::min(second, costs[d + max]);
  result.unique = second != none && static_cast<double>(best) < uniqueness_ratio * second;
  result.shift = best_d;
  // A parabola through the costs beside the best places it between columns.
  if (best_d > -max && best_d < max && costs[best_d - 1 + max] != none &&
      costs[best_d + 1 + max] != none) {
    const double a = costs[best_d - 1 + max], b = best, c = costs[best_d + 1 + max];
    const double curve = a - 2 * b + c;
    if (curve > 0) result.sub_column = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
  }
  return result;
}

}  // namespace

size_t block_count(const match_field& f) {
  if (f.width < block_size || f.height < block_size) return 0;
  return static_cast<size_t>(f.width / block_size) * static_cast<size_t>(f.height / block_size);
}

size_t match_blocks(const match_field& f, float* disparities, size_t* textured_blocks,
                    uint32_t* costs) {
  size_t found = 0;
  *textured_blocks = 0;
  if (block_count(f) == 0) return 0;
  // At most about block_budget blocks are tried, whatever the size: taller
  // copies skip whole rows of blocks.
  const size_t rows_of_blocks = static_cast<size_t>(f.height / block_size);
  const size_t per_row = static_cast<size_t>(f.width / block_size);
  const size_t row_step = std::max<size_t>(1, rows_of_blocks * per_row / block_budget);
  for (int y = 0; y + block_size <= f.height; y += block_size * static_cast<int>(row_step)) {
    // Both views must hold the block's rows after the vertical shift.
    if (y + f.vertical_shift < 0 || y + f.vertical_shift + block_size > f.height) continue;
    for (int x = 0; x + block_size <= f.width; x += block_size) {
      if (block_texture(f.left + static_cast<size_t>(y) * f.width + x, f.width) < texture_threshold)
        continue;
      ++*textured_blocks;
      const best_shift forward = search(f, f.left, f.right, x, y, f.vertical_shift, 1, costs);
      if (!forward.unique) continue;
      // The block it matched, searched back in the left view.
      const int rx = x - forward.shift;
      const best_shift back =
          search(f, f.right, f.left, rx, y + f.vertical_shift, -f.vertical_shift, -1, costs);
      if (!back.unique || std::abs(back.shift - forward.shift) > 1) continue;
      disparities[found++] = static_cast<float>(forward.shift + forward.sub_column);
    }
  }
  return found;
}
