// A pixel row made grey in place: each pixel becomes (Y, Y, Y), with Y its
// brightness by to_luma_row, so that the mixing loop can place brightness
// in any output channel.
#pragma once

#include <cstdint>

#include "corvane.h"

// luma is scratch room for width values.
void to_grey_pixel_row(rgb_pixel* row, uint32_t* luma, int width, unsigned maxval);
