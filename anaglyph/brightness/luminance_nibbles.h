// The 8-bit brightness method, thirty-two pixels at a time: each of the three
// table lookups is done with byte shuffles over sixteen-entry tables, one for
// each half of the sample, whose two products add up to the table's entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane.h"

// Whether this build and processor have the shuffle path (AVX2).
bool luma_nibble_path_available();

// Fills luma[0..n) from row[0..n) for the largest n <= count that is a
// multiple of 32, exactly as to_luma_row_8_bit does (every table indexed by a
// sample's low 8 bits), and returns n: 0 where the path is not available.
size_t to_luma_pixels_by_nibbles(const rgb_pixel* row, uint32_t* luma, size_t count);
