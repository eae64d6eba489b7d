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
// lie in 0..view_width-1; elsewhere that view counts as black (samples 0).
struct view_placement {
  int left_from;
  int right_from;
};

// The placement of the composition for offset -width..width. A positive
// offset moves the left view left by half of it (rounded down) and the right
// view right by the rest; a negative one mirrors that: the left view moves
// right by half of its magnitude (rounded down), the right view left by the
// rest.
constexpr view_placement placement_for_offset(int offset) {
  if (offset >= 0) {
    const int half = offset >> 1;
    return {half, half - offset};
  }
  const int magnitude = -offset, half = magnitude >> 1;
  return {-half, magnitude - half};
}

// Moves a placement so that output column 0 is the first column that both
// views reach: the placement of the cropped composition, whose width is
// view_width - |offset|.
constexpr view_placement cropped_placement(view_placement p) {
  const int first = (-p.left_from > -p.right_from ? -p.left_from : -p.right_from);
  const int shift = first > 0 ? first : 0;
  return {p.left_from + shift, p.right_from + shift};
}

// The output columns split at where each view starts and stops reaching
// them: spans of one kind each, in order, at most five.
struct view_span {
  int begin, end;
  bool left, right;  // whether each view reaches the span
};
int view_spans(view_placement placement, int view_width, int out_width, view_span* spans);

// Fills out[0..out_width) from view rows of view_width pixels. Samples must
// not exceed maxval. Sums are 32-bit at every depth (16-bit samples are
// split into bytes) and give the exact six-product results.
void mix_anaglyph_row(const rgb_pixel* left, const rgb_pixel* right, int view_width, rgb_pixel* out,
                      int out_width, view_placement placement, const mix_matrix& matrix,
                      unsigned maxval);

// The same for packed rows: 8-bit samples, three bytes a pixel (maxval at
// most 255), with the same results.
void mix_anaglyph_packed_row(const unsigned char* left, const unsigned char* right, int view_width,
                             unsigned char* out, int out_width, view_placement placement,
                             const mix_matrix& matrix, unsigned maxval);
