// Character classes of the PNM formats, as constant tables: the plain-raster
// parsers test every input byte against them.
#pragma once

#include <array>
#include <cstdint>

#include "corvane.h"

constexpr bool pm_is_digit_char(unsigned c) { return c >= '0' && c <= '9'; }

enum : uint8_t { pm_class_other = 0, pm_class_space = 1, pm_class_digit = 2 };

constexpr std::array<uint8_t, 256> pm_char_class = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    if (pm_is_space_char(c)) table[c] = pm_class_space;
    if (pm_is_digit_char(c)) table[c] = pm_class_digit;
  }
  return table;
}();
