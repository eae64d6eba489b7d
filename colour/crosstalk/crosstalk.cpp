/*
 * Predicts the light that leaks between the glasses' filters and rewrites rows so that the leak is
 * cancelled. Both paths lift the picture, solve for the mean each filter's channels must show, and
 * subtract the leak those means cause. The exact path does so in double precision for whatever
 * maxval the tables have. The fast one, for maxval 255 with an encoding table, replaces decoding
 * and lifting by lookups and fixes the channel grouping at compile time. It indexes the encoding
 * by square root, so build_packed_encoding must fill it on that same scale.
 */
#include "crosstalk.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// The means of each filter's channels.
void group_means(const crosstalk_cancel& c, const double v[3], double* first, double* other) {
  double sum_first = 0, sum_other = 0;
  // Counting the channels lets either filter own one or two of them, and an empty group yields 0
  // instead of a division by zero.
  int n_first = 0, n_other = 0;
  for (int k = 0; k < 3; ++k) {
    if (c.first_channels[k]) {
      sum_first += v[k];
      ++n_first;
    } else {
      sum_other += v[k];
      ++n_other;
    }
  }
  *first = n_first > 0 ? sum_first / n_first : 0;
  *other = n_other > 0 ? sum_other / n_other : 0;
}

}  // namespace

void seen_through_leak(const crosstalk_cancel& c, const double linear[3], double seen[3]) {
  double first = 0, other = 0;
  group_means(c, linear, &first, &other);
  // A channel receives light only from the other filter's group, in proportion to that group's
  // mean.
  for (int k = 0; k < 3; ++k)
    seen[k] = linear[k] + (c.first_channels[k] ? c.first_leak * other : c.other_leak * first);
}

// With red and green first, leaks of 0.2 into the first and 0.1 into the other, and (0, 0, 1)
// meant, the lifted values are (0.2, 0.2, 1). The means shown solve to 0 and 1, so the output is
// (0, 0, 1), and the leak brings red and green back to 0.2.
void cancelled(const crosstalk_cancel& c, const double meant[3], double out[3]) {
  double lifted[3];
  for (int k = 0; k < 3; ++k) {
    const double lift = c.first_channels[k] ? c.first_leak : c.other_leak;
    // Raises black to the level of the largest leak, which leaves room for the subtraction below.
    lifted[k] = lift + (1 - lift) * meant[k];
  }
  // The means follow the same leak: solve for them, then each channel.
  double first = 0, other = 0;
  group_means(c, lifted, &first, &other);
  // Requires the product of the two leaks to differ from 1.
  const double f = c.first_leak, o = c.other_leak, det = 1 - f * o;
  const double first_shown = (first - f * other) / det, other_shown = (other - o * first) / det;
  for (int k = 0; k < 3; ++k)
    out[k] =
        std::clamp(lifted[k] - (c.first_channels[k] ? f * other_shown : o * first_shown), 0.0, 1.0);
}

namespace {

// The same arithmetic as cancelled, in single precision, at maxval 255:
// each channel's lifted linear value from a table, the filters' means
// written out for the glasses' grouping (first channels R, G, or R and G),
// the encoding looked up.
struct fast_cancel {
  float lifted[3][256];  // lift + (1 - lift) * linear, each channel
  float f, o, inverse;
  const uint8_t* encoding;
  int grouping;  // 0: R | G B, 1: G | R B, 2: R G | B

  explicit fast_cancel(const crosstalk_cancel& c) {
    for (int k = 0; k < 3; ++k) {
      const float lift = static_cast<float>(c.first_channels[k] ? c.first_leak : c.other_leak);
      // These 768 entries are computed for each object, that is once a row, so the gain comes from
      // rows much longer than 256 pixels.
      for (int v = 0; v < 256; ++v) lifted[k][v] = lift + (1 - lift) * c.tables.decode[v];
    }
    f = static_cast<float>(c.first_leak);
    o = static_cast<float>(c.other_leak);
    inverse = 1.0f / (1.0f - f * o);
    encoding = c.packed_encoding;
    // Both red and green must be tested before green alone, or R G | B would be taken for G | R B.
    grouping = c.first_channels[0] && c.first_channels[1] ? 2 : c.first_channels[1] ? 1 : 0;
  }

  // Square-root spacing puts the entries closer together near black, where the encoding is
  // steepest. Linear 0.25 has root 0.5 and gives index 2048. The factor 4095 must equal
  // packed_encoding_size - 1.
  uint8_t encoded(float x) const {
    return encoding[static_cast<uint32_t>(std::sqrt(std::clamp(x, 0.0f, 1.0f)) * 4095.0f + 0.5f)];
  }

  // The grouping is a template parameter, so its tests are settled at compile time and leave no
  // branches in the pixel loop.
  template <int grouping_of>
  void pixel(uint32_t r, uint32_t g, uint32_t b, uint8_t out[3]) const {
    const float v0 = lifted[0][r], v1 = lifted[1][g], v2 = lifted[2][b];
    const float first = grouping_of == 0 ? v0 : grouping_of == 1 ? v1 : 0.5f * (v0 + v1);
    const float other = grouping_of == 0   ? 0.5f * (v1 + v2)
                        : grouping_of == 1 ? 0.5f * (v0 + v2)
                                           : v2;
    // The bracket is the mean the other filter's channels will show; f of it reaches the first
    // eye.
    const float to_first = f * ((other - o * first) * inverse);  // taken from the first's channels
    const float to_other = o * ((first - f * other) * inverse);
    // Red is the first filter's except in grouping 1, green except in grouping 0, and blue is the
    // other's in all three.
    out[0] = encoded(v0 - (grouping_of != 1 ? to_first : to_other));
    out[1] = encoded(v1 - (grouping_of != 0 ? to_first : to_other));
    out[2] = encoded(v2 - to_other);
  }

  template <int grouping_of>
  void packed(unsigned char* row, size_t begin, size_t end) const {
    // The samples are passed by value, so the output can overwrite the same three bytes.
    for (size_t i = begin; i < end; i += 3)
      pixel<grouping_of>(row[i], row[i + 1], row[i + 2], row + i);
  }

  template <int grouping_of>
  void pixels(rgb_pixel* row, int first_x, int end_x) const {
    for (int x = first_x; x < end_x; ++x) {
      uint8_t out[3];
      pixel<grouping_of>(row[x].r, row[x].g, row[x].b, out);
      row[x] = {out[0], out[1], out[2]};
    }
  }
};

// The lifted tables have 256 entries a channel and the encoding yields bytes, so both conditions
// are needed.
bool fast_path(const crosstalk_cancel& c) {
  return c.packed_encoding != nullptr && c.tables.maxval == 255;
}

}  // namespace

void cancel_crosstalk_row(const crosstalk_cancel& c, rgb_pixel* row, int first, int count) {
  if (fast_path(c)) {
    const fast_cancel fast(c);
    // Exactly one of the three runs, as grouping is 0, 1 or 2.
    if (fast.grouping == 0) fast.pixels<0>(row, first, first + count);
    if (fast.grouping == 1) fast.pixels<1>(row, first, first + count);
    if (fast.grouping == 2) fast.pixels<2>(row, first, first + count);
    return;
  }
  for (int x = first; x < first + count; ++x) {
    const double meant[3] = {c.tables.decode[row[x].r], c.tables.decode[row[x].g],
                             c.tables.decode[row[x].b]};
    double out[3];
    cancelled(c, meant, out);
    row[x] = {encode_sample(c.tables, out[0]), encode_sample(c.tables, out[1]),
              encode_sample(c.tables, out[2])};
  }
}

void build_packed_encoding(const srgb_tables& tables, uint8_t* encoding) {
  for (uint32_t i = 0; i < packed_encoding_size; ++i) {
    // Squaring undoes the square root taken in encoded: entry i holds the sample for linear root *
    // root, and the last entry is full light.
    const double root = i / static_cast<double>(packed_encoding_size - 1);
    encoding[i] = static_cast<uint8_t>(encode_sample(tables, root * root));
  }
}

void cancel_crosstalk_packed_row(const crosstalk_cancel& c, unsigned char* row, int first,
                                 int count) {
  // Both bounds are byte offsets, three to a pixel, and the end is exclusive.
  const size_t begin = 3 * static_cast<size_t>(first), end = 3 * static_cast<size_t>(first + count);
  if (!fast_path(c)) {
    // Another 8-bit maxval: each sample encoded exactly.
    for (size_t i = begin; i < end; i += 3) {
      const double meant[3] = {c.tables.decode[row[i]], c.tables.decode[row[i + 1]],
                               c.tables.decode[row[i + 2]]};
      double out[3];
      cancelled(c, meant, out);
      for (int k = 0; k < 3; ++k)
        row[i + k] = static_cast<unsigned char>(encode_sample(c.tables, out[k]));
    }
    return;
  }
  const fast_cancel fast(c);
  if (fast.grouping == 0) fast.packed<0>(row, begin, end);
  if (fast.grouping == 1) fast.packed<1>(row, begin, end);
  if (fast.grouping == 2) fast.packed<2>(row, begin, end);
}
