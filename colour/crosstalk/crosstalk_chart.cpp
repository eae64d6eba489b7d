#include "crosstalk_chart.h"

#include <cstdint>

namespace {

constexpr int patches = 16, patch = chart_width / patches;  // 80 pixels a patch
constexpr int band = chart_height / 2;                      // a patch, then its numbers
constexpr int square = patch / 2;

// Digits 0 to 9, 3 x 5, a row of three bits each (the top row first).
constexpr uint8_t digits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
constexpr int dot = 6;  // a font pixel, in the chart's

// Whether pixel (x, y) of a number's box (centred in a patch, below it) is
// lit for number n.
bool number_lit(int n, int x, int y) {
  const int count = n >= 10 ? 2 : 1;
  const int box = count * 4 * dot - dot;
  const int left = (patch - box) / 2;
  if (x < left || x >= left + box || y < 0 || y >= 5 * dot) return false;
  const int at = (x - left) / dot, digit = at / 4, column = at % 4;
  if (column == 3) return false;
  const int value = count == 2 ? (digit == 0 ? n / 10 : n % 10) : n;
  return (digits[value][y / dot] >> (2 - column) & 1) != 0;
}

}  // namespace

void crosstalk_chart_row(int y, const std::array<bool, 3>& first_channels,
                         const srgb_tables& tables, rgb_pixel* row) {
  // Band 0: the first filter's eye; band 1: the other's.
  const int which = y / band, inside = y % band;
  const uint32_t grey = encode_sample(tables, 0.5);
  for (int x = 0; x < chart_width; ++x) {
    const int k = x / patch, px = x % patch;
    double own = 0, other = 0;
    bool label = false;
    if (inside < patch) {
      const bool in_square = px >= (patch - square) / 2 && px < (patch + square) / 2 &&
                             inside >= (patch - square) / 2 && inside < (patch + square) / 2;
      own = in_square ? 0 : 0.02 * k;
      other = in_square ? 1 : 0;
    } else {
      label = number_lit(2 * k, px, inside - patch - 2 * dot);
    }
    uint32_t v[3];
    for (int c = 0; c < 3; ++c) {
      // The channels of the eye this band is for are "own".
      const bool eye = first_channels[c] == (which == 0);
      v[c] = label ? grey : encode_sample(tables, eye ? own : other);
    }
    row[x] = {v[0], v[1], v[2]};
  }
}
