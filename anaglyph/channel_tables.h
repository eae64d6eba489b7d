// Rows through a table for each channel: tables[c * (maxval + 1) + v] is
// channel c's new value for sample v (the right view's matched colours).
#pragma once

#include <cstdint>

#include "corvane.h"

// Columns [first, first + count) of a row of pixels (samples <= maxval).
void apply_channel_tables(const rgb_pixel* in, rgb_pixel* out, int first, int count,
                          const uint16_t* tables, unsigned maxval);

// The same for a packed 8-bit row (three bytes a pixel; maxval 255 or less).
void apply_channel_tables(const unsigned char* in, unsigned char* out, int first, int count,
                          const uint16_t* tables, unsigned maxval);
