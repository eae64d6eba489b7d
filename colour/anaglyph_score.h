// How well an anaglyph serves the eyes: per eye, the mean CIEDE2000
// difference between what the eye should see of its own view (ideal_lab)
// and what it sees of the anaglyph through its filter (seen_lab); and the
// rivalry, the mean difference of L* between what the two eyes see. Over
// the pixels that both views reach.
#pragma once

#include "corvane.h"
#include "crosstalk.h"
#include "eye_model.h"
#include "mix.h"

struct score_sums {
  double delta_e_first = 0, delta_e_other = 0, rivalry = 0;
  double pixels = 0;
};

// The views' and the anaglyph's samples to linear light: decode[v] for
// every sample up to the maxval.
struct score_decoding {
  const double* views;
  const double* anaglyph;
};

// What --evaluate-map draws of each pixel: each eye's CIEDE2000 and the
// rivalry, map_levels_per_unit levels of red, green and blue a unit.
constexpr double map_levels_per_unit = 5;

// Adds one row: the views' rows placed as for mix_anaglyph_row (right may
// be nullptr where the right view reaches no part of the row), and the
// anaglyph's row of out_width pixels. Where leak is given, each eye sees
// the anaglyph with the other filter's light leaked in (crosstalk.h's
// model); where map is, each pixel's scores are drawn in it (black where
// not both views reach), at maxval 255.
void score_row(const eye_model& eyes, bool left_first, const score_decoding& decode,
               const rgb_pixel* left, const rgb_pixel* right, int view_width,
               const rgb_pixel* anaglyph, int out_width, view_placement placement, score_sums* sums,
               const crosstalk_cancel* leak = nullptr, rgb_pixel* map = nullptr);
