// A pixel row made grey: each pixel becomes (Y, Y, Y), with Y its
// brightness by to_luma_row, so that the mixing loop can place brightness
// in any output channel.
#pragma once

#include <cstdint>

#include "corvane.h"

// Fills grey[0..width) from row[0..width); luma is scratch room for width
// values. grey may be row itself.
void to_grey_pixel_row(const rgb_pixel* row, rgb_pixel* grey, uint32_t* luma, int width,
                       unsigned maxval);

// The same for a packed row (8-bit samples, three bytes a pixel): the 8-bit
// method's weights, multiplied rather than looked up, which the vectoriser
// can do for packed bytes. grey may be row itself.
void to_grey_packed_row(const unsigned char* row, unsigned char* grey, int width);
