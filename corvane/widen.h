// Rows of 8-bit RGB bytes (three a pixel) widened into pixel rows: what a
// raw PPM row, a decoded JPEG or PNG scanline and a packed row have in
// common. Sixteen pixels a step where the processor has SSE4.1.
#pragma once

#include <cstddef>

#include "corvane.h"

void widen_rgb_bytes_row(const unsigned char* bytes, rgb_pixel* row, size_t count);
