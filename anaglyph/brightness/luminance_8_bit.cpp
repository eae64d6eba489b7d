// The 8-bit brightness loop. It is a file of its own because its build
// turns the loop vectoriser off for it (see CMakeLists.txt).
#include "luminance_8_bit.h"

#include "luma_weights.h"

namespace {

// Samples of an image with maxval 255 or below fit in 8 bits; only those bits
// index a table, so not even a sample above maxval can read outside one.
constexpr uint8_t table_index(uint32_t sample) { return static_cast<uint8_t>(sample); }

}  // namespace

// Table lookups cannot be vectorised without gathers, and both the emulated
// gathers a compiler builds and real AVX2 gathers are slower than this
// scalar loop, unrolled so that four pixels' lookups overlap.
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
