/*
 * Writes the whole row's brightness to luma before storing any pixel, so grey may be the same row
 * as row.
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
