/*
 * Writes each input pixel twice; for out_width 5, two pairs fill columns 0 to 3 and in[2] fills
 * column 4.
 */
#include "stretch.h"

#include <cstddef>

void stretch_row_twice(const rgb_pixel* __restrict in, rgb_pixel* __restrict out, int out_width) {
  const size_t pairs = out_width > 0 ? static_cast<size_t>(out_width) / 2 : 0;
  for (size_t i = 0; i < pairs; ++i) out[2 * i] = out[2 * i + 1] = in[i];
  if (out_width > 0 && out_width % 2 == 1) out[out_width - 1] = in[pairs];
}
