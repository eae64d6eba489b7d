#include "files/pixel_bytes.h"

void widen_rgb_bytes_row(const unsigned char* bytes, rgb_pixel* row, size_t count) {
  widen_pixels<3, 1>(bytes, row, count);
}

uint32_t pack_8_bit_pixels(const rgb_pixel* __restrict src, unsigned char* __restrict dst,
                           size_t count) {
  uint32_t red = 0, green = 0, blue = 0;
  uint32_t largest = 0;  // of the samples the vector loop packed
  size_t first_scalar = 0;
#if defined(__SSE4_1__)
  // Sixteen samples a step over the row as the flat run of samples it is.
  const auto* from = reinterpret_cast<const __m128i*>(src);
  const size_t samples = 3 * count;
  size_t done = 0;
  __m128i top = _mm_setzero_si128();
  for (; done + 16 <= samples; done += 16, from += 4) {
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
    top = _mm_max_epu32(top, _mm_max_epu32(_mm_max_epu32(a, b), _mm_max_epu32(c, d)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + done),
                     _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d)));
  }
  top = _mm_max_epu32(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
  top = _mm_max_epu32(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
  largest = static_cast<uint32_t>(_mm_cvtsi128_si32(top));
  // A pixel the vector loop covered only in part is packed again below.
  first_scalar = done / 3;
#endif
  for (size_t i = first_scalar; i < count; ++i) {
    const uint32_t r = src[i].r, g = src[i].g, b = src[i].b;
    red = red > r ? red : r;
    green = green > g ? green : g;
    blue = blue > b ? blue : b;
    dst[3 * i] = static_cast<unsigned char>(r);
    dst[3 * i + 1] = static_cast<unsigned char>(g);
    dst[3 * i + 2] = static_cast<unsigned char>(b);
  }
  largest = largest > red ? largest : red;
  largest = largest > green ? largest : green;
  return largest > blue ? largest : blue;
}

// One accumulator per channel keeps the loop simple enough to vectorise.
uint32_t largest_sample(const rgb_pixel* row, size_t width) {
  uint32_t red = 0, green = 0, blue = 0;
  for (size_t i = 0; i < width; ++i) {
    red = red > row[i].r ? red : row[i].r;
    green = green > row[i].g ? green : row[i].g;
    blue = blue > row[i].b ? blue : row[i].b;
  }
  const uint32_t largest = red > green ? red : green;
  return largest > blue ? largest : blue;
}
