#include "luminance.h"

namespace {

// Samples of an image with maxval 255 or below fit in 8 bits; only those bits
// index a table, so not even a sample above maxval can read outside one.
constexpr uint8_t table_index(uint32_t sample) { return static_cast<uint8_t>(sample); }

// Table lookups cannot be vectorised without gathers, and both the emulated
// gathers a compiler builds and real AVX2 gathers are slower than this
// scalar loop, unrolled so that four pixels' lookups overlap.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void to_luma_row_8_bit(const rgb_pixel* row, uint32_t* luma, int width) {
#if defined(__clang__)
#pragma clang loop vectorize(disable) unroll_count(4)
#elif defined(__GNUC__)
#pragma GCC unroll 4
#endif
  for (int i = 0; i < width; ++i) {
    luma[i] = (luma_red_table[table_index(row[i].r)] + luma_green_table[table_index(row[i].g)] +
               luma_blue_table[table_index(row[i].b)]) >>
              8;
  }
}

// Samples of a wide image are at most 65535; going through int32 lets the
// conversions to double vectorise, and is exact for every sample below 2^31.
// A larger one, which no image delivers, is capped there to stay defined.
constexpr double exact_double(uint32_t sample) {
  return static_cast<double>(static_cast<int32_t>(sample < 0x7fffffffu ? sample : 0x7fffffffu));
}

void to_luma_row_wide(const rgb_pixel* __restrict row, uint32_t* __restrict luma, int width) {
  for (int i = 0; i < width; ++i) {
    double value = ((luma_red_factor * exact_double(row[i].r) +
                     luma_green_factor * exact_double(row[i].g)) +
                    luma_blue_factor * exact_double(row[i].b)) +
                   luma_rounding;
    // Below 2^31 by the cap above, so the int32 conversion is exact too.
    luma[i] = static_cast<uint32_t>(static_cast<int32_t>(value));
  }
}

}  // namespace

void to_luma_row(const rgb_pixel* row, uint32_t* luma, int width, unsigned maxval) {
  if (maxval <= 255)
    to_luma_row_8_bit(row, luma, width);
  else
    to_luma_row_wide(row, luma, width);
}
