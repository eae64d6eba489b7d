#include "compose.h"

void compose_anaglyph_row(const uint32_t* left, const uint32_t* right, rgb_pixel* out, int width,
                          int offset) {
  const int half = offset >> 1;
  // Three bands: no right view yet, both views, no left view any more.
  const int both_start = offset - half;
  const int both_end = width - half;
  for (int k = 0; k < both_start; ++k) out[k] = rgb_pixel{0, left[k + half], left[k + half]};
  for (int k = both_start; k < both_end; ++k)
    out[k] = rgb_pixel{right[k - both_start], left[k + half], left[k + half]};
  for (int k = both_end; k < width; ++k) out[k] = rgb_pixel{right[k - both_start], 0, 0};
}
