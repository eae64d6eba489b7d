#include "crosstalk.h"

#include <algorithm>
#include <cstddef>

namespace {

// The means of each filter's channels.
void group_means(const crosstalk_cancel& c, const double v[3], double* first, double* other) {
  double sum_first = 0, sum_other = 0;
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
  for (int k = 0; k < 3; ++k)
    seen[k] = linear[k] + (c.first_channels[k] ? c.first_leak * other : c.other_leak * first);
}

void cancelled(const crosstalk_cancel& c, const double meant[3], double out[3]) {
  double lifted[3];
  for (int k = 0; k < 3; ++k) {
    const double lift = c.first_channels[k] ? c.first_leak : c.other_leak;
    lifted[k] = lift + (1 - lift) * meant[k];
  }
  // The means follow the same leak: solve for them, then each channel.
  double first = 0, other = 0;
  group_means(c, lifted, &first, &other);
  const double f = c.first_leak, o = c.other_leak, det = 1 - f * o;
  const double first_shown = (first - f * other) / det, other_shown = (other - o * first) / det;
  for (int k = 0; k < 3; ++k)
    out[k] =
        std::clamp(lifted[k] - (c.first_channels[k] ? f * other_shown : o * first_shown), 0.0, 1.0);
}

void cancel_crosstalk_row(const crosstalk_cancel& c, rgb_pixel* row, int first, int count) {
  for (int x = first; x < first + count; ++x) {
    const double meant[3] = {c.tables.decode[row[x].r], c.tables.decode[row[x].g],
                             c.tables.decode[row[x].b]};
    double out[3];
    cancelled(c, meant, out);
    row[x] = {encode_sample(c.tables, out[0]), encode_sample(c.tables, out[1]),
              encode_sample(c.tables, out[2])};
  }
}

void cancel_crosstalk_packed_row(const crosstalk_cancel& c, unsigned char* row, int first,
                                 int count) {
  for (size_t i = 3 * static_cast<size_t>(first); i < 3 * static_cast<size_t>(first + count);
       i += 3) {
    const double meant[3] = {c.tables.decode[row[i]], c.tables.decode[row[i + 1]],
                             c.tables.decode[row[i + 2]]};
    double out[3];
    cancelled(c, meant, out);
    for (int k = 0; k < 3; ++k)
      row[i + k] = static_cast<unsigned char>(encode_sample(c.tables, out[k]));
  }
}
