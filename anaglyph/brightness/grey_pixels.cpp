/*
 * Replaces each pixel's samples by its brightness: wide pixels go through a separate luma row,
 * while packed bytes are weighted and written back one pixel at a time.
 */
#include "grey_pixels.h"

#include <cstddef>

#include "luminance.h"

void to_grey_pixel_row(const rgb_pixel* row, rgb_pixel* grey, uint32_t* luma, int width,
                       unsigned maxval) {
  to_luma_row(row, luma, width, maxval);
  const size_t count = width > 0 ? static_cast<size_t>(width) : 0;
  for (size_t i = 0; i < count; ++i) grey[i] = rgb_pixel{luma[i], luma[i], luma[i]};
}

void to_grey_packed_row(const unsigned char* row, unsigned char* grey, int width) {
  const size_t count = width > 0 ? static_cast<size_t>(width) : 0;
  for (size_t i = 0; i < count; ++i) {
    // The weights add up to 256: the sum shifted by 8 is a byte.
    const auto y = static_cast<unsigned char>((luma_red_weight * row[3 * i] +
                                               luma_green_weight * row[3 * i + 1] +
                                               luma_blue_weight * row[3 * i + 2]) >>
                                              8);
    // All three samples are already read into y, so writing over row is harmless; (200, 100, 50)
    // gives 31850 >> 8 = 124.
    grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = y;
  }
}
