// Brightness of each pixel of a row, on the row's own scale 0..maxval.
#pragma once

#include <cstdint>

#include "corvane.h"
#include "luma_weights.h"

// Fills luma[0..width) from row[0..width). maxval 255 or below takes three
// table lookups, two additions and a shift per pixel (rounding down); a wider
// maxval takes the double weights, rounded to nearest. Samples must not
// exceed maxval; the 8-bit method indexes its tables with a sample's low 8
// bits, so that no table is ever read out of bounds even if one does.
void to_luma_row(const rgb_pixel* row, uint32_t* luma, int width, unsigned maxval);

// For a row whose three samples are equal in every pixel (every PGM and PBM
// row): each method's weights add up to its divisor, so the brightness of
// (s, s, s) is s itself, and the lookups or products can be skipped. Gives
// what to_luma_row gives for such rows, at any maxval.
void to_luma_row_of_grey(const rgb_pixel* row, uint32_t* luma, int width);
