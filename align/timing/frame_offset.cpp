/*
 * Scores a lag by correlating two change series over their overlap, then keeps the best-scoring
 * lag in a small window. The starting lag is scored first and must succeed, since its score is the
 * one the others have to beat. Means and energies are taken afresh for each overlap, so scores at
 * different lags stay comparable.
 */
#include "frame_offset.h"

#include <cmath>

namespace {

// The normalised correlation of left[i] and right[i - lag] over the frames
// both hold; false where they share too few, or one of them is still.
bool correlation_at(const std::vector<float>& left, const std::vector<float>& right, int64_t lag,
                    int least_overlap, double* value) {
  const auto size_left = static_cast<int64_t>(left.size());
  const auto size_right = static_cast<int64_t>(right.size());
  // With 100 left frames, 80 right ones and lag 30, i runs from 30 to 99, so n is 70.
  const int64_t first = lag > 0 ? lag : 0;
  const int64_t end = size_left < size_right + lag ? size_left : size_right + lag;
  const int64_t n = end - first;
  if (n < least_overlap) return false;
  double sum_l = 0, sum_r = 0;
  for (int64_t i = first; i < end; ++i) {
    sum_l += left[static_cast<size_t>(i)];
    sum_r += right[static_cast<size_t>(i - lag)];
  }
  const double mean_l = sum_l / static_cast<double>(n), mean_r = sum_r / static_cast<double>(n);
  double lr = 0, ll = 0, rr = 0;
  for (int64_t i = first; i < end; ++i) {
    const double a = left[static_cast<size_t>(i)] - mean_l;
    const double b = right[static_cast<size_t>(i - lag)] - mean_r;
    lr += a * b;
    ll += a * a;
    rr += b * b;
  }
  if (ll <= 0 || rr <= 0) return false;
  *value = lr / std::sqrt(ll * rr);
  return true;
}

}  // namespace

frame_lag refine_frame_lag(const std::vector<float>& left, const std::vector<float>& right,
                           int64_t start, int reach, int least_overlap) {
  frame_lag best;
  if (!correlation_at(left, right, start, least_overlap, &best.at_start)) return best;
  best.found = true;
  best.frames = start;
  best.agreement = best.at_start;
  for (int64_t lag = start - reach; lag <= start + reach; ++lag) {
    double value = 0;
    // Strictly greater, so a tie keeps start, or else the smaller lag.
    if (lag != start && correlation_at(left, right, lag, least_overlap, &value) &&
        value > best.agreement) {
      best.frames = lag;
      best.agreement = value;
    }
  }
  return best;
}
