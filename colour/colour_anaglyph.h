// The anaglyph by colour science: each output pixel from the linear light
// of both views' pixels (views that do not reach a column are black there),
// by one of three methods, encoded back to the views' maxval.
//   dubois-linear: t1 = M_first lin(first), t2 = M_other lin(other), each
//     clipped to [0, 1], added, clipped (Dubois' matrices, meant for linear
//     light);
//   least-squares: P [lin(first); lin(other)], clipped (least_squares.h);
//   lab: the per-pixel CIELab fit (lab_fit.h).
#pragma once

#include "corvane.h"
#include "display.h"
#include "eye_model.h"
#include "least_squares.h"
#include "mix.h"
#include "srgb.h"

enum class colour_kind { dubois_linear, least_squares, lab };

struct colour_method {
  colour_kind kind;
  linear_matrices dubois;  // dubois_linear
  projection ls;           // least_squares, and where lab starts
  eye_model eyes;          // lab
  bool left_first;         // the left view is behind the first-named filter (--swap)
  srgb_tables tables;      // for the views' maxval
};

// Fills out[0..out_width) from view rows of view_width pixels placed as for
// mix_anaglyph_row.
void colour_anaglyph_row(const colour_method& method, const rgb_pixel* left, const rgb_pixel* right,
                         int view_width, rgb_pixel* out, int out_width, view_placement placement);

// The same for packed rows (8-bit samples, three bytes a pixel), with the
// same results.
void colour_anaglyph_packed_row(const colour_method& method, const unsigned char* left,
                                const unsigned char* right, int view_width, unsigned char* out,
                                int out_width, view_placement placement);

// One pixel, in linear light: the anaglyph's linear RGB for the views
// behind the first-named filter and the other, before encoding.
void colour_anaglyph_pixel(const colour_method& method, const double first[3],
                           const double other[3], double out[3]);
