#include "luminance.h"

namespace {

constexpr uint32_t table_index(uint32_t sample) { return sample < 255 ? sample : 255; }

}  // namespace

void to_luma_row(const rgb_pixel* row, uint32_t* luma, int width, unsigned maxval) {
  if (maxval <= 255) {
    for (int i = 0; i < width; ++i) {
      luma[i] = (luma_red_table[table_index(row[i].r)] + luma_green_table[table_index(row[i].g)] +
                 luma_blue_table[table_index(row[i].b)]) >>
                8;
    }
    return;
  }
  for (int i = 0; i < width; ++i) {
    double value = ((luma_red_factor * static_cast<double>(row[i].r) +
                     luma_green_factor * static_cast<double>(row[i].g)) +
                    luma_blue_factor * static_cast<double>(row[i].b)) +
                   luma_rounding;
    luma[i] = static_cast<uint32_t>(value);
  }
}
