// Brightness of each pixel of a row, on the row's own scale 0..maxval.
#pragma once

#include <array>
#include <cstdint>

#include "corvane.h"

// Weights of the 8-bit method; they add up to 256, so a shift by 8 divides.
constexpr uint32_t luma_red_weight = 77;
constexpr uint32_t luma_green_weight = 150;
constexpr uint32_t luma_blue_weight = 29;

constexpr std::array<uint32_t, 256> luma_weight_table(uint32_t weight) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) table[i] = weight * i;
  return table;
}

// Products weight x sample for every 8-bit sample, built by the compiler.
constexpr std::array<uint32_t, 256> luma_red_table = luma_weight_table(luma_red_weight);
constexpr std::array<uint32_t, 256> luma_green_table = luma_weight_table(luma_green_weight);
constexpr std::array<uint32_t, 256> luma_blue_table = luma_weight_table(luma_blue_weight);

// Weights of the wide method (maxval above 255); they add up to 1.
constexpr double luma_red_factor = 0.2989;
constexpr double luma_green_factor = 0.5866;
constexpr double luma_blue_factor = 0.1145;
constexpr double luma_rounding = 0.5;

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
