// A reduced copy of a view's brightness for measuring: box averages of
// factor_x by factor_y pixels, 8 bits each, small enough whatever the size
// of the picture. Brightness here is (R + 2G + B) / 4, which is cheap and
// serves matching as well as any weighting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane.h"

// The most columns a reduced copy has, and the most samples in all.
constexpr int reduced_width_limit = 1000;
constexpr size_t reduced_samples_limit = size_t{4} << 20;  // 4 MiB a view

struct reduction {
  int factor_x = 1, factor_y = 1;
  int width = 0, height = 0;  // of the reduced copy
};

// The reduction for a width x height view: at most reduced_width_limit
// columns, at most reduced_samples_limit samples, never finer vertically
// than horizontally.
reduction plan_reduction(int width, int height);

// Adds one view row's R + 2G + B, column by column, to columns[0..width).
// Returns the row's whole sum of R + 2G + B.
uint64_t add_to_reduced_row(const rgb_pixel* row, int width, uint64_t* columns);
// The same for a packed row (8-bit samples, three bytes a pixel).
uint64_t add_to_reduced_row(const unsigned char* row, int width, uint64_t* columns);

// Gives a reduced copy the levels of the reference copy, rank for rank
// (histogram matching): a view taken with another exposure, gain, contrast
// or gamma, which keeps the order of its samples, then compares with the
// reference as the scene does, not as the cameras did. A copy whose levels
// are already within two of the reference's is left as it is.
void match_reduced_levels(const uint8_t* reference, uint8_t* samples, size_t count);

// Turns the column sums of r.factor_y rows into one reduced row of box
// averages on 0..255 (columns past the last whole box are left out) and
// clears columns[0..width).
void finish_reduced_row(uint64_t* columns, int width, const reduction& r, unsigned maxval,
                        uint8_t* out);
