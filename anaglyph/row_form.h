// The two forms a row of pixels comes in: pixels of three 32-bit samples
// (rgb_pixel), or 8-bit samples packed three bytes a pixel (unsigned
// char). Loops written over Pixel serve both; pixel n of a row starts at
// row + n * stride<Pixel>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "corvane.h"

template <typename Pixel>
constexpr bool is_packed = std::is_same_v<Pixel, unsigned char>;
template <typename Pixel>
constexpr size_t stride = is_packed<Pixel> ? 3 : 1;

template <typename Pixel>
[[gnu::always_inline]] inline uint32_t sample_at(const Pixel* row, size_t i, int channel) {
  if constexpr (is_packed<Pixel>) {
    return row[3 * i + static_cast<size_t>(channel)];
  } else {
    return channel == 0 ? row[i].r : (channel == 1 ? row[i].g : row[i].b);
  }
}

// Takes the pixel whole: its samples are worked out in order, as a braced
// list does, which the vectoriser handles better than three arguments.
template <typename Pixel>
[[gnu::always_inline]] inline void store_at(Pixel* row, size_t i, rgb_pixel value) {
  if constexpr (is_packed<Pixel>) {
    row[3 * i] = static_cast<unsigned char>(value.r);
    row[3 * i + 1] = static_cast<unsigned char>(value.g);
    row[3 * i + 2] = static_cast<unsigned char>(value.b);
  } else {
    row[i] = value;
  }
}
