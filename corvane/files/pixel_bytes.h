// Rows of samples as files hold them (8- or 16-bit, big-endian; RGB or
// grey) widened into pixel rows, and pixel rows packed into 8-bit RGB
// bytes: what a raw PNM row, a decoded JPEG or PNG scanline and a packed
// row have in common. Sixteen pixels a step where the processor has
// SSE4.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "corvane.h"

// The widening loops write rows as runs of samples.
static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));

void widen_rgb_bytes_row(const unsigned char* bytes, rgb_pixel* row, size_t count);

// Packs count pixels of samples up to 255 and returns the largest sample,
// so that one pass serves a maxval check too (a sample above 255 packs
// wrongly, but is then the largest and fails the check).
uint32_t pack_8_bit_pixels(const rgb_pixel* pixels, unsigned char* bytes, size_t count);

// The largest sample of a row of pixels.
uint32_t largest_sample(const rgb_pixel* row, size_t width);

template <int sample_bytes>
uint32_t load_sample(const unsigned char* p) {
  if constexpr (sample_bytes == 1)
    return p[0];
  else
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

#if defined(__SSE4_1__)
// An rgb_pixel row is laid out as a flat run of 32-bit samples, so a raw RGB
// row widens sample by sample whatever the pixel boundaries; these loops do
// sixteen pixels a step with byte shuffles. Each returns how many pixels it
// did; the plain loop below does the rest.
inline size_t widen_rgb_bytes(const unsigned char* src, rgb_pixel* dst, size_t count) {
  auto* to = reinterpret_cast<__m128i*>(dst);
  size_t i = 0;
  for (; i + 16 <= count; i += 16, src += 48, to += 12) {
    for (int k = 0; k < 3; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * k));
      _mm_storeu_si128(to + 4 * k, _mm_cvtepu8_epi32(bytes));
      _mm_storeu_si128(to + 4 * k + 1, _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)));
      _mm_storeu_si128(to + 4 * k + 2, _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
      _mm_storeu_si128(to + 4 * k + 3, _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 12)));
    }
  }
  return i;
}

// Big-endian 16-bit samples: one shuffle swaps and widens four at a time.
inline size_t widen_rgb_words(const unsigned char* src, rgb_pixel* dst, size_t count) {
  const __m128i first_four = _mm_setr_epi8(1, 0, -1, -1, 3, 2, -1, -1, 5, 4, -1, -1, 7, 6, -1, -1);
  const __m128i last_four =
      _mm_setr_epi8(9, 8, -1, -1, 11, 10, -1, -1, 13, 12, -1, -1, 15, 14, -1, -1);
  auto* to = reinterpret_cast<__m128i*>(dst);
  size_t i = 0;
  for (; i + 16 <= count; i += 16, src += 96, to += 12) {
    for (int k = 0; k < 6; ++k) {
      const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * k));
      _mm_storeu_si128(to + 2 * k, _mm_shuffle_epi8(words, first_four));
      _mm_storeu_si128(to + 2 * k + 1, _mm_shuffle_epi8(words, last_four));
    }
  }
  return i;
}

// One grey byte spread over three samples, four pixels a step.
inline size_t spread_grey_bytes(const unsigned char* src, rgb_pixel* dst, size_t count) {
  auto* to = reinterpret_cast<unsigned char*>(dst);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    int32_t four;
    std::memcpy(&four, src + i, 4);
    const __m128i grey = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12 * i),
                     _mm_shuffle_epi32(grey, _MM_SHUFFLE(1, 0, 0, 0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12 * i + 16),
                     _mm_shuffle_epi32(grey, _MM_SHUFFLE(2, 2, 1, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12 * i + 32),
                     _mm_shuffle_epi32(grey, _MM_SHUFFLE(3, 3, 3, 2)));
  }
  return i;
}
#endif

// Plain loops over whole pixels.
template <int channels, int sample_bytes>
void widen_pixels(const unsigned char* __restrict src, rgb_pixel* __restrict dst, size_t count) {
  constexpr size_t step = static_cast<size_t>(channels) * sample_bytes;
  size_t i = 0;
#if defined(__SSE4_1__)
  if constexpr (channels == 1 && sample_bytes == 1) i = spread_grey_bytes(src, dst, count);
  if constexpr (channels == 3 && sample_bytes == 1) i = widen_rgb_bytes(src, dst, count);
  if constexpr (channels == 3 && sample_bytes == 2) i = widen_rgb_words(src, dst, count);
#endif
  for (; i < count; ++i) {
    const unsigned char* p = src + i * step;
    if constexpr (channels == 3) {
      dst[i].r = load_sample<sample_bytes>(p);
      dst[i].g = load_sample<sample_bytes>(p + sample_bytes);
      dst[i].b = load_sample<sample_bytes>(p + 2 * sample_bytes);
    } else {
      const uint32_t grey = load_sample<sample_bytes>(p);
      dst[i].r = grey;
      dst[i].g = grey;
      dst[i].b = grey;
    }
  }
}
