// Assembly of one anaglyph row from the brightness rows of the two views.
#pragma once

#include <cstdint>

#include "corvane.h"

// Fills out[0..width): red from the right view, green and blue from the left.
// The left view moves left by half the offset (rounded down), the right view
// right by the rest, so column k is
//   red   = right[k + half - offset]  where that index is 0 or more, else 0;
//   green = blue = left[k + half]     where that index is below width, else 0.
// offset must lie in 0..width; then every pixel is written and neither input
// is read outside [0, width).
void compose_anaglyph_row(const uint32_t* left, const uint32_t* right, rgb_pixel* out, int width,
                          int offset);

// The same for two grey rows (every PGM and PBM row), whose brightness is
// each pixel's sample: gives what to_luma_row_of_grey on both rows and then
// compose_anaglyph_row give, in one pass.
void compose_anaglyph_row_of_grey(const rgb_pixel* left, const rgb_pixel* right, rgb_pixel* out,
                                  int width, int offset);
