// Four pixels at a time, on rows of rgb_pixel seen as the flat runs of
// 32-bit samples they are laid out as: the steps that the brightness of grey
// rows and the composition share. SSE4.1 builds only.
#pragma once

#if defined(__SSE4_1__)
#include <smmintrin.h>

#include "corvane.h"

static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));

// The red samples of pixels[0..4): samples 0, 3, 6 and 9 of the run.
inline __m128i red_samples_of_four(const rgb_pixel* pixels) {
  const auto* from = reinterpret_cast<const __m128i*>(pixels);
  const __m128 first = _mm_castsi128_ps(_mm_loadu_si128(from));
  const __m128 second = _mm_castsi128_ps(_mm_loadu_si128(from + 1));
  const __m128 third = _mm_castsi128_ps(_mm_loadu_si128(from + 2));
  const __m128 three = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 2, 3, 0));
  const __m128 last = _mm_shuffle_ps(third, third, _MM_SHUFFLE(1, 1, 1, 1));
  return _mm_castps_si128(_mm_blend_ps(three, last, 8));
}

// Writes out[0..4) = {red[k], grey[k], grey[k]}:
// r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
inline void store_four_anaglyph_pixels(__m128i red, __m128i grey, rgb_pixel* out) {
  auto* to = reinterpret_cast<__m128i*>(out);
  const __m128i first = _mm_unpacklo_epi32(red, grey);   // r0 l0 r1 l1
  const __m128i second = _mm_unpackhi_epi32(red, grey);  // r2 l2 r3 l3
  _mm_storeu_si128(to, _mm_shuffle_epi32(first, _MM_SHUFFLE(2, 1, 1, 0)));
  _mm_storeu_si128(
      to + 1, _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second),
                                              _MM_SHUFFLE(1, 0, 3, 3))));
  _mm_storeu_si128(to + 2, _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 3, 2, 1)));
}
#endif
