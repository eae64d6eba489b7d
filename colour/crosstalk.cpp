/*
 * Models light leaking between the two filters of the glasses, and alters rows in place to cancel
 * it. The model adds to each channel a share of the mean of the other filter's channels; the
 * cancelling solves that for the values to show. Rows at maxval 255 with an encoding table take a
 * single-precision path, and others use the double-precision cancelled and encode_sample. The
 * table must be filled by build_packed_encoding first, as both sides have to agree on how it is
 * indexed.
 */
#include "crosstalk.h"

#include <algorithm>
#include <cstddef>

namespace {

// The means of each filter's channels.
void group_means(const crosstalk_cancel& c, const double v[3], double* first, double* other) {
  double sum_first = 0, sum_other = 0;
  // The counts guard the divisions below: a filter without channels gets a mean of 0. With red
  // alone first, (0.2, 0.4, 0.6) gives 0.2 and 0.5.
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
  // The sum is not clipped, so it can exceed 1.
  for (int k = 0; k < 3; ++k)
    seen[k] = linear[k] + (c.first_channels[k] ? c.first_leak * other : c.other_leak * first);
}

// Finds the values which, once leaked, look like the lifted picture. With red first, both leaks
// 0.1 and (1, 0, 0) meant, the lifted values are (1, 0.1, 0.1), the means shown solve to 1 and 0,
// and the output is (1, 0, 0); green is then seen at 0.1, its lifted value.
void cancelled(const crosstalk_cancel& c, const double meant[3], double out[3]) {
  double lifted[3];
  for (int k = 0; k < 3; ++k) {
    // Light can only be taken away down to black, so each channel is first raised by the most that
    // can leak into it; meant white stays at 1.
    const double lift = c.first_channels[k] ? c.first_leak : c.other_leak;
    lifted[k] = lift + (1 - lift) * meant[k];
  }
  // The means follow the same leak: solve for them, then each channel.
  double first = 0, other = 0;
  group_means(c, lifted, &first, &other);
  // The product of the leaks must not be 1, or the two equations have no single solution.
  const double f = c.first_leak, o = c.other_leak, det = 1 - f * o;
  const double first_shown = (first - f * other) / det, other_shown = (other - o * first) / det;
  for (int k = 0; k < 3; ++k)
    out[k] =
        std::clamp(lifted[k] - (c.first_channels[k] ? f * other_shown : o * first_shown), 0.0, 1.0);
}

namespace {

// The same arithmetic as cancelled, in single precision, with the
// encoding looked up (at maxval 255): samples get(k) of each pixel, put
// back by set(k, value).
struct fast_cancel {
  float weight_first[3], weight_other[3], lift[3];
  float f, o, inverse;
  const float* decode;
  const uint8_t* encoding;

  explicit fast_cancel(const crosstalk_cancel& c) {
    int n_first = 0;
    for (bool owned : c.first_channels) n_first += owned ? 1 : 0;
    for (int k = 0; k < 3; ++k) {
      const bool owned = c.first_channels[k];
      // A channel has weight in just one group, so the weighted sums in pixel are the means
      // without a branch. The divisor is at least 1, since this channel itself is in the group.
      weight_first[k] = owned ? 1.0f / static_cast<float>(n_first) : 0;
      weight_other[k] = owned ? 0 : 1.0f / static_cast<float>(3 - n_first);
      lift[k] = static_cast<float>(owned ? c.first_leak : c.other_leak);
    }
    f = static_cast<float>(c.first_leak);
    o = static_cast<float>(c.other_leak);
    inverse = 1.0f / (1.0f - f * o);
    // Both pointers are borrowed, so the tables must outlive this object.
    decode = c.tables.decode;
    encoding = c.packed_encoding;
  }

  void pixel(const uint32_t in[3], uint8_t out[3]) const {
    float v[3];
    float first_mean = 0, other_mean = 0;
    for (int k = 0; k < 3; ++k) {
      v[k] = lift[k] + (1 - lift[k]) * decode[in[k]];
      first_mean += weight_first[k] * v[k];
      other_mean += weight_other[k] * v[k];
    }
    const float first_shown = (first_mean - f * other_mean) * inverse;
    const float other_shown = (other_mean - o * first_mean) * inverse;
    for (int k = 0; k < 3; ++k) {
      // A positive first weight marks the channel as the first filter's.
      const float x = v[k] - (weight_first[k] > 0 ? f * other_shown : o * first_shown);
      // Rounds to the nearest of 65536 entries: 0.5 gives index 32768. The clamp keeps the index
      // inside the table.
      out[k] = encoding[static_cast<uint32_t>(std::clamp(x, 0.0f, 1.0f) * 65535.0f + 0.5f)];
    }
  }
};

bool fast_path(const crosstalk_cancel& c) {
  return c.packed_encoding != nullptr && c.tables.maxval == 255;
}

}  // namespace

void cancel_crosstalk_row(const crosstalk_cancel& c, rgb_pixel* row, int first, int count) {
  // Here first is a column, not a filter.
  if (fast_path(c)) {
    const fast_cancel fast(c);
    for (int x = first; x < first + count; ++x) {
      const uint32_t in[3] = {row[x].r, row[x].g, row[x].b};
      uint8_t out[3];
      fast.pixel(in, out);
      row[x] = {out[0], out[1], out[2]};
    }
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
  // Entry i stands for linear i / 65535, the scale pixel uses. The array needs 65536 entries, and
  // the maxval must fit in a byte.
  for (uint32_t i = 0; i < 65536; ++i)
    encoding[i] = static_cast<uint8_t>(encode_sample(tables, i / 65535.0));
}

void cancel_crosstalk_packed_row(const crosstalk_cancel& c, unsigned char* row, int first,
                                 int count) {
  // Pixels to bytes: first 10 and count 5 cover bytes 30 to 44.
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
  for (size_t i = begin; i < end; i += 3) {
    const uint32_t in[3] = {row[i], row[i + 1], row[i + 2]};
    // Writing over the input is fine, as the samples were copied out above.
    fast.pixel(in, row + i);
  }
}
