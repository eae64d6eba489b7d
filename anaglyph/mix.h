// The one mixing loop of the colour methods: each output sample is a sum of
// six products, three samples of each view times integer coefficients in
// units of 1/65536, shifted right by 16 bits (rounding toward minus
// infinity) and clamped to 0..maxval.
#pragma once

#include <cstdint>

#include "corvane.h"

// Coefficients indexed [output channel * 3 + input channel], for the left
// and for the right view's samples. Each magnitude is at most 16 * 65536.
struct mix_matrix {
  int32_t left[9];
  int32_t right[9];
};

// Where each view's samples come from: output column k takes the left view's
// pixel k + left_from and the right view's pixel k + right_from, where those
// lie in 0..width-1; elsewhere that view counts as black (all samples 0).
struct view_placement {
  int left_from;
  int right_from;
};

// The placement of the composition for offset 0..width: the left view moves
// left by half the offset (rounded down), the right view right by the rest.
constexpr view_placement placement_for_offset(int offset) {
  const int half = offset >> 1;
  return {half, half - offset};
}

// Fills out[0..width). Samples must not exceed maxval. maxval 255 or below
// sums in 32 bits, a wider maxval in 64 bits; both give the same results.
void mix_anaglyph_row(const rgb_pixel* left, const rgb_pixel* right, rgb_pixel* out, int width,
                      view_placement placement, const mix_matrix& matrix, unsigned maxval);
