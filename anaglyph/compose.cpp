#include "compose.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));

// Both views: red from right[k], green and blue from left[k]. Returns how
// many pixels it did, four at a time, writing the row as the flat run of
// samples it is laid out as: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
size_t interleave_views(const uint32_t* left, const uint32_t* right, rgb_pixel* out, size_t count) {
  size_t k = 0;
#if defined(__SSE2__)
  auto* to = reinterpret_cast<__m128i*>(out);
  for (; k + 4 <= count; k += 4, to += 3) {
    const __m128i red = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + k));
    const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + k));
    const __m128i first = _mm_unpacklo_epi32(red, grey);   // r0 l0 r1 l1
    const __m128i second = _mm_unpackhi_epi32(red, grey);  // r2 l2 r3 l3
    _mm_storeu_si128(to, _mm_shuffle_epi32(first, _MM_SHUFFLE(2, 1, 1, 0)));
    _mm_storeu_si128(
        to + 1, _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second),
                                                _MM_SHUFFLE(1, 0, 3, 3))));
    _mm_storeu_si128(to + 2, _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 3, 2, 1)));
  }
#endif
  for (; k < count; ++k) out[k] = rgb_pixel{right[k], left[k], left[k]};
  return k;
}

}  // namespace

void compose_anaglyph_row(const uint32_t* left, const uint32_t* right, rgb_pixel* out, int width,
                          int offset) {
  const int half = offset >> 1;
  // Three bands: no right view yet, both views, no left view any more.
  const int both_start = offset - half;
  const int both_end = width - half;
  for (int k = 0; k < both_start; ++k) out[k] = rgb_pixel{0, left[k + half], left[k + half]};
  const size_t middle = both_end > both_start ? static_cast<size_t>(both_end - both_start) : 0;
  interleave_views(left + both_start + half, right, out + both_start, middle);
  for (int k = both_end; k < width; ++k) out[k] = rgb_pixel{right[k - both_start], 0, 0};
}
