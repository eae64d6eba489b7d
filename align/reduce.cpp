#include "reduce.h"

#include <algorithm>
#include <cmath>

reduction plan_reduction(int width, int height) {
  reduction r;
  if (width <= 0 || height <= 0) return r;
  // Rounded up, without overflowing near INT_MAX.
  r.factor_x = width / reduced_width_limit + (width % reduced_width_limit != 0 ? 1 : 0);
  r.factor_y = r.factor_x;
  r.width = width / r.factor_x;
  // Taller pictures are reduced further in height, so the copy stays small.
  while (static_cast<size_t>(r.width) * static_cast<size_t>(height / r.factor_y) >
         reduced_samples_limit)
    ++r.factor_y;
  r.height = height / r.factor_y;
  return r;
}

namespace {

// R + 2G + B of pixel i, of a pixel row or of a packed one.
inline uint32_t brightness_of(const rgb_pixel* __restrict row, size_t i) {
  return row[i].r + 2 * row[i].g + row[i].b;
}
inline uint32_t brightness_of(const unsigned char* __restrict row, size_t i) {
  return row[3 * i] + 2u * row[3 * i + 1] + row[3 * i + 2];
}

template <typename Pixel>
uint64_t add_row(const Pixel* __restrict row, int width, uint64_t* __restrict columns) {
  const size_t count = width > 0 ? static_cast<size_t>(width) : 0;
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    // Samples are at most 65535, so a pixel's R + 2G + B fits 32 bits.
    const uint32_t brightness = brightness_of(row, i);
    columns[i] += brightness;
    total += brightness;
  }
  return total;
}

}  // namespace

uint64_t add_to_reduced_row(const rgb_pixel* row, int width, uint64_t* columns) {
  return add_row(row, width, columns);
}

uint64_t add_to_reduced_row(const unsigned char* row, int width, uint64_t* columns) {
  return add_row(row, width, columns);
}

void match_reduced_levels(const uint8_t* reference, uint8_t* samples, size_t count) {
  if (count == 0) return;
  size_t wanted[256] = {}, given[256] = {};
  for (size_t i = 0; i < count; ++i) ++wanted[reference[i]], ++given[samples[i]];
  // Each of the view's levels goes to the reference's level at the same
  // rank (the middle of the ranks it holds).
  uint8_t level_of[256];
  size_t below = 0, reference_below = 0;
  int reference_level = 0;
  bool moved = false;
  for (int v = 0; v < 256; ++v) {
    const size_t middle = below + given[v] / 2;
    while (reference_level < 255 && reference_below + wanted[reference_level] <= middle)
      reference_below += wanted[reference_level++];
    level_of[v] = static_cast<uint8_t>(reference_level);
    // A view exposed as the reference is, is left as it is.
    if (given[v] > 0 && std::abs(reference_level - v) > 2) moved = true;
    below += given[v];
  }
  if (!moved) return;
  for (size_t i = 0; i < count; ++i) samples[i] = level_of[samples[i]];
}

void finish_reduced_row(uint64_t* columns, int width, const reduction& r, unsigned maxval,
                        uint8_t* out) {
  // The average of R + 2G + B over the box, on 0..255: sum * 255 / (4 maxval n).
  const uint64_t divisor = 4 * static_cast<uint64_t>(maxval > 0 ? maxval : 1) *
                           static_cast<uint64_t>(r.factor_x) * static_cast<uint64_t>(r.factor_y);
  const size_t f = static_cast<size_t>(r.factor_x);
  for (size_t c = 0; c < static_cast<size_t>(r.width); ++c) {
    uint64_t box = 0;
    for (size_t k = 0; k < f; ++k) box += columns[c * f + k];
    // Below 2^64 / 255: a box holds fewer than 2^31 x 2^31 pixels of 2^18.
    out[c] = static_cast<uint8_t>(std::min<uint64_t>(255, (box * 255 + divisor / 2) / divisor));
  }
  for (size_t x = 0; x < static_cast<size_t>(width > 0 ? width : 0); ++x) columns[x] = 0;
}
