// Rows of 8-bit RGB bytes (three a pixel) widened into pixel rows, and
// pixel rows packed into them: what a raw PPM row, a decoded JPEG or PNG
// scanline and a packed row have in common. Sixteen pixels a step where
// the processor has SSE4.1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane.h"

void widen_rgb_bytes_row(const unsigned char* bytes, rgb_pixel* row, size_t count);

// Packs count pixels of samples up to 255 and returns the largest sample,
// so that one pass serves a maxval check too (a sample above 255 packs
// wrongly, but is then the largest and fails the check).
uint32_t pack_8_bit_pixels(const rgb_pixel* pixels, unsigned char* bytes, size_t count);
