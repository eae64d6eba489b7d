#include "luminance.h"

#include "avx2_clone.h"
#include "four_pixels.h"
#include "luminance_8_bit.h"
#include "luminance_nibbles.h"

namespace {

// Samples of a wide image are at most 65535; going through int32 lets the
// conversions to double vectorise, and is exact for every sample below 2^31.
// A larger one, which no image delivers, is capped there to stay defined.
constexpr double exact_double(uint32_t sample) {
  return static_cast<double>(static_cast<int32_t>(sample < 0x7fffffffu ? sample : 0x7fffffffu));
}

// Four doubles a step on AVX2; without fused multiply-adds, so every
// result is the same as the build's own loop gives.
ANAGLYPH_WITH_AVX2_CLONE void to_luma_row_wide(const rgb_pixel* __restrict row,
                                               uint32_t* __restrict luma, int width) {
  for (int i = 0; i < width; ++i) {
    double value =
        ((luma_red_factor * exact_double(row[i].r) + luma_green_factor * exact_double(row[i].g)) +
         luma_blue_factor * exact_double(row[i].b)) +
        luma_rounding;
    // Below 2^31 by the cap above, so the int32 conversion is exact too.
    luma[i] = static_cast<uint32_t>(static_cast<int32_t>(value));
  }
}

}  // namespace

void to_luma_row(const rgb_pixel* row, uint32_t* luma, int width, unsigned maxval) {
  if (maxval <= 255) {
    // The shuffle path takes whole steps of pixels; the table loop the rest.
    const size_t done =
        to_luma_pixels_by_nibbles(row, luma, width > 0 ? static_cast<size_t>(width) : 0);
    to_luma_row_8_bit(row + done, luma + done, width - static_cast<int>(done));
  } else
    to_luma_row_wide(row, luma, width);
}

void to_luma_row_of_grey(const rgb_pixel* __restrict row, uint32_t* __restrict luma, int width) {
  int i = 0;
#if defined(__SSE4_1__)
  for (; i + 4 <= width; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + i), red_samples_of_four(row + i));
#endif
  for (; i < width; ++i) luma[i] = row[i].r;
}
