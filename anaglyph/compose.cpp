#include "compose.h"

#include <cstddef>

void compose_anaglyph_row(const uint32_t* left, const uint32_t* right, rgb_pixel* out, int width,
                          int offset) {
  const int half = offset >> 1;
  // Three bands: no right view yet, both views, no left view any more.
  const int both_start = offset - half;
  const int both_end = width - half;
  for (int k = 0; k < both_start; ++k) out[k] = rgb_pixel{0, left[k + half], left[k + half]};
  // The middle band is nearly the whole row: plain pointers let it vectorise.
  const uint32_t* __restrict from_left = left + both_start + half;
  rgb_pixel* __restrict to = out + both_start;
  const size_t middle = both_end > both_start ? static_cast<size_t>(both_end - both_start) : 0;
  for (size_t k = 0; k < middle; ++k) {
    to[k].r = right[k];
    to[k].g = from_left[k];
    to[k].b = from_left[k];
  }
  for (int k = both_end; k < width; ++k) out[k] = rgb_pixel{right[k - both_start], 0, 0};
}
