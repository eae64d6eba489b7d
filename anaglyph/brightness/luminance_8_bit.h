// The 8-bit method of to_luma_row: three table lookups, two additions and a
// shift per pixel, for rows whose maxval is 255 or below.
#pragma once

#include <cstdint>

#include "corvane.h"

void to_luma_row_8_bit(const rgb_pixel* row, uint32_t* luma, int width);
