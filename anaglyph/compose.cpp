#include "compose.h"

#include <cstddef>
#include <type_traits>

#include "four_pixels.h"

namespace {

// Both views: red from right[k], green and blue from left[k].
void interleave_views(const uint32_t* left, const uint32_t* right, rgb_pixel* out, size_t count) {
  size_t k = 0;
#if defined(__SSE4_1__)
  for (; k + 4 <= count; k += 4) {
    const __m128i red = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + k));
    const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + k));
    store_four_anaglyph_pixels(red, grey, out + k);
  }
#endif
  for (; k < count; ++k) out[k] = rgb_pixel{right[k], left[k], left[k]};
}

// The same from two grey rows, whose brightness is their red sample.
void interleave_grey_views(const rgb_pixel* left, const rgb_pixel* right, rgb_pixel* out,
                           size_t count) {
  size_t k = 0;
#if defined(__SSE4_1__)
  for (; k + 4 <= count; k += 4)
    store_four_anaglyph_pixels(red_samples_of_four(right + k), red_samples_of_four(left + k),
                               out + k);
#endif
  for (; k < count; ++k) out[k] = rgb_pixel{right[k].r, left[k].r, left[k].r};
}

// The three bands of a row: no right view yet, both views, no left view any
// more. A view is either brightness values or grey pixels.
uint32_t value_of(const uint32_t* row, int k) { return row[k]; }
uint32_t value_of(const rgb_pixel* row, int k) { return row[k].r; }

template <typename view>
void compose_bands(const view* left, const view* right, rgb_pixel* out, int width, int offset) {
  const int half = offset >> 1;
  const int both_start = offset - half;
  const int both_end = width - half;
  for (int k = 0; k < both_start; ++k) {
    const uint32_t grey = value_of(left, k + half);
    out[k] = rgb_pixel{0, grey, grey};
  }
  const size_t middle = both_end > both_start ? static_cast<size_t>(both_end - both_start) : 0;
  if constexpr (std::is_same_v<view, uint32_t>)
    interleave_views(left + both_start + half, right, out + both_start, middle);
  else
    interleave_grey_views(left + both_start + half, right, out + both_start, middle);
  for (int k = both_end; k < width; ++k) out[k] = rgb_pixel{value_of(right, k - both_start), 0, 0};
}

}  // namespace

void compose_anaglyph_row(const uint32_t* left, const uint32_t* right, rgb_pixel* out, int width,
                          int offset) {
  compose_bands(left, right, out, width, offset);
}

void compose_anaglyph_row_of_grey(const rgb_pixel* left, const rgb_pixel* right, rgb_pixel* out,
                                  int width, int offset) {
  compose_bands(left, right, out, width, offset);
}
