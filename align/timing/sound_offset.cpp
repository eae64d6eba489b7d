#include "sound_offset.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

using complex = std::complex<double>;

// In place, radix 2 (size a power of two); inverse without the 1/n.
void fft(std::vector<complex>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(length) * (inverse ? 1 : -1);
    const complex step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += length) {
      complex w(1);
      for (size_t k = 0; k < length / 2; ++k) {
        const complex u = a[i + k], v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
        w *= step;
      }
    }
  }
}

// The envelope less its mean, scaled to unit energy: the correlation is
// then of the changes of loudness, whatever either recording's level.
std::vector<double> normalised(const std::vector<float>& e) {
  std::vector<double> out(e.begin(), e.end());
  if (out.empty()) return out;
  double mean = 0;
  for (double v : out) mean += v;
  mean /= static_cast<double>(out.size());
  double energy = 0;
  for (double& v : out) {
    v -= mean;
    energy += v * v;
  }
  const double scale = energy > 0 ? 1 / std::sqrt(energy) : 0;
  for (double& v : out) v *= scale;
  return out;
}

}  // namespace

sound_offset find_sound_offset(const std::vector<float>& left, const std::vector<float>& right,
                               double bin_seconds, double most_seconds) {
  sound_offset result;
  if (left.size() < 16 || right.size() < 16 || bin_seconds <= 0) return result;
  const std::vector<double> l = normalised(left), r = normalised(right);
  size_t n = 1;
  while (n < l.size() + r.size()) n <<= 1;
  std::vector<complex> a(n), b(n);
  std::copy(l.begin(), l.end(), a.begin());
  std::copy(r.begin(), r.end(), b.begin());
  fft(a, false);
  fft(b, false);
  for (size_t i = 0; i < n; ++i) a[i] *= std::conj(b[i]);
  fft(a, true);
  // a[k] is the sum of l[t + k] r[t]: the left's moment k bins after the
  // right's (negative k wrap round to the end).
  const long reach = static_cast<long>(most_seconds / bin_seconds);
  const auto at = [&](long k) {
    return a[static_cast<size_t>(k >= 0 ? k : static_cast<long>(n) + k)].real() /
           static_cast<double>(n);
  };
  long best = 0;
  for (long k = -reach; k <= reach; ++k)
    if (std::labs(k) < static_cast<long>(n) / 2 && at(k) > at(best)) best = k;
  // The runner-up: the best at least a tenth of a second away.
  const long apart = std::max<long>(1, static_cast<long>(0.1 / bin_seconds));
  double second = -1;
  for (long k = -reach; k <= reach; ++k)
    if (std::labs(k - best) > apart && std::labs(k) < static_cast<long>(n) / 2)
      second = std::max(second, at(k));
  // A bin's fraction from the parabola through the peak and its neighbours.
  const double y0 = at(best - 1), y1 = at(best), y2 = at(best + 1);
  const double bend = y0 - 2 * y1 + y2;
  const double fraction = bend < 0 ? std::clamp(0.5 * (y0 - y2) / bend, -0.5, 0.5) : 0;
  result.found = true;
  result.seconds = (static_cast<double>(best) + fraction) * bin_seconds;
  result.agreement = std::max(0.0, y1);
  result.runner_up = std::max(0.0, second);
  return result;
}
