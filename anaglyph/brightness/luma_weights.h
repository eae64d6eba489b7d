// The weights of brightness, and the three constant tables of the 8-bit
// method: the products weight x sample for every 8-bit sample, built by the
// compiler.
#pragma once

#include <array>
#include <cstdint>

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
