#include "match_colours.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int levels = 4096;        // histogram bins: 16-bit samples >> 4
constexpr int quantile_count = 99;  // 1% to 99%: the extremes are noise and clipping
constexpr size_t fewest_samples = 256;

// The channel's quantiles (1% .. 99%) on 0..1 of the samples in the window.
bool channel_quantiles(const colour_samples& s, sample_window w, int channel, double* out) {
  std::vector<uint32_t> histogram(levels, 0);
  size_t count = 0;
  for (int j = 0; j < s.height; ++j) {
    const int y = j * s.step_y + s.step_y / 2;
    if (y < w.y0 || y >= w.y1) continue;
    for (int i = 0; i < s.width; ++i) {
      const int x = i * s.step_x + s.step_x / 2;
      if (x < w.x0 || x >= w.x1) continue;
      const size_t at = (static_cast<size_t>(j) * static_cast<size_t>(s.width) + i) * 3 + channel;
      ++histogram[s.rgb[at] >> 4];
      ++count;
    }
  }
  if (count < fewest_samples) return false;
  // Each quantile where the cumulative count crosses it, within its bin.
  size_t below = 0;
  int bin = 0;
  for (int q = 0; q < quantile_count; ++q) {
    const double wanted = static_cast<double>(count) * (q + 1) / (quantile_count + 1);
    while (bin < levels - 1 && static_cast<double>(below + histogram[bin]) < wanted)
      below += histogram[bin++];
    const double within =
        histogram[bin] > 0 ? (wanted - static_cast<double>(below)) / histogram[bin] : 0.5;
    out[q] = (bin + std::clamp(within, 0.0, 1.0)) / levels;
  }
  return true;
}

// The least-squares lift and gain of y = lift + gain * x^gamma; returns the
// squared error.
double fit_line(const double* x, const double* y, double gamma, channel_curve* c) {
  double su = 0, sy = 0, suu = 0, suy = 0;
  for (int i = 0; i < quantile_count; ++i) {
    const double u = std::pow(std::max(x[i], 1e-6), gamma);
    su += u;
    sy += y[i];
    suu += u * u;
    suy += u * y[i];
  }
  const double n = quantile_count, det = n * suu - su * su;
  if (std::abs(det) < 1e-12) return INFINITY;
  c->gamma = gamma;
  c->gain = (n * suy - su * sy) / det;
  c->lift = (sy - c->gain * su) / n;
  double error = 0;
  for (int i = 0; i < quantile_count; ++i) {
    const double e = c->lift + c->gain * std::pow(std::max(x[i], 1e-6), gamma) - y[i];
    error += e * e;
  }
  return error;
}

channel_curve fit_channel(const double* right, const double* left) {
  // A view of one level says nothing of a curve.
  if (right[quantile_count - 1] - right[0] < 8.0 / levels) return channel_curve{};
  // Gamma from 1/3 to 3 on a logarithmic grid that holds 1 exactly, then
  // the minimum refined between its neighbours.
  constexpr int steps = 120;
  const double span = std::log(3.0);
  double best_error = INFINITY;
  int best = steps;
  channel_curve c;
  for (int k = 0; k <= 2 * steps; ++k) {
    const double error = fit_line(right, left, std::exp(span * (k - steps) / steps), &c);
    if (error < best_error) {
      best_error = error;
      best = k;
    }
  }
  double low = span * (best - 1 - steps) / steps, high = span * (best + 1 - steps) / steps;
  for (int i = 0; i < 40; ++i) {
    const double a = low + (high - low) / 3, b = high - (high - low) / 3;
    if (fit_line(right, left, std::exp(a), &c) < fit_line(right, left, std::exp(b), &c))
      high = b;
    else
      low = a;
  }
  channel_curve fitted;
  const double at_one = fit_line(right, left, 1.0, &fitted);
  channel_curve refined;
  if (fit_line(right, left, std::exp((low + high) / 2), &refined) < at_one) fitted = refined;
  // A gain beyond these is no exposure a camera makes: the fit met a scene
  // the views do not share.
  if (!(fitted.gain > 0.2 && fitted.gain < 5)) return channel_curve{};
  return fitted;
}

}  // namespace

colour_samples plan_colour_samples(int width, int height) {
  colour_samples s;
  if (width <= 0 || height <= 0) return s;
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  const int step = std::max(
      1,
      static_cast<int>(std::ceil(std::sqrt(pixels / static_cast<double>(colour_samples_limit)))));
  s.step_x = s.step_y = step;
  s.width = width / step;
  s.height = height / step;
  return s;
}

int dominant_disparity(const colour_samples& left, const colour_samples& right) {
  const int n = std::min(left.width, right.width);
  if (n < 8 || left.height != right.height) return 0;
  // Each grid column's brightness, then each profile less its mean over
  // the columns compared, over its spread: the views' levels do not count.
  const auto profile = [&](const colour_samples& s) {
    std::vector<double> p(static_cast<size_t>(n), 0);
    for (int j = 0; j < s.height; ++j)
      for (int i = 0; i < n; ++i) {
        const uint16_t* v = s.rgb + (static_cast<size_t>(j) * s.width + i) * 3;
        p[static_cast<size_t>(i)] += v[0] + 2.0 * v[1] + v[2];
      }
    return p;
  };
  const std::vector<double> l = profile(left), r = profile(right);
  const auto correlation = [&](int shift) {
    // left column i + shift against right column i
    const int first = std::max(0, -shift), end = std::min(n, n - shift);
    const int count = end - first;
    if (count < n / 2) return -2.0;
    double ml = 0, mr = 0;
    for (int i = first; i < end; ++i) {
      ml += l[static_cast<size_t>(i + shift)];
      mr += r[static_cast<size_t>(i)];
    }
    ml /= count;
    mr /= count;
    double sll = 0, srr = 0, slr = 0;
    for (int i = first; i < end; ++i) {
      const double a = l[static_cast<size_t>(i + shift)] - ml, b = r[static_cast<size_t>(i)] - mr;
      sll += a * a;
      srr += b * b;
      slr += a * b;
    }
    return sll > 0 && srr > 0 ? slr / std::sqrt(sll * srr) : -2.0;
  };
  int best = 0;
  double best_correlation = correlation(0);
  for (int shift = -n / 4; shift <= n / 4; ++shift) {
    const double c = correlation(shift);
    if (c > best_correlation + 1e-12) {
      best_correlation = c;
      best = shift;
    }
  }
  return best * left.step_x;
}

double apply_curve(const channel_curve& c, double in) {
  return std::clamp(c.lift + c.gain * std::pow(std::max(in, 0.0), c.gamma), 0.0, 1.0);
}

colour_match fit_colour_match(const colour_samples& left, sample_window left_window,
                              const colour_samples& right, sample_window right_window) {
  colour_match m;
  double l[quantile_count], r[quantile_count];
  for (int channel = 0; channel < 3; ++channel) {
    if (!channel_quantiles(left, left_window, channel, l) ||
        !channel_quantiles(right, right_window, channel, r))
      return colour_match{};
    m.channel[channel] = fit_channel(r, l);
  }
  // Identity where no level moves by a quarter of an 8-bit step.
  m.identity = true;
  for (const channel_curve& c : m.channel)
    for (int k = 0; k <= 255; ++k)
      if (std::abs(apply_curve(c, k / 255.0) - k / 255.0) > 0.25 / 255) m.identity = false;
  if (m.identity) m = colour_match{};
  return m;
}

void build_match_tables(const colour_match& m, unsigned maxval, uint16_t* tables) {
  const size_t size = static_cast<size_t>(maxval) + 1;
  for (int channel = 0; channel < 3; ++channel)
    for (unsigned v = 0; v <= maxval; ++v)
      tables[channel * size + v] = static_cast<uint16_t>(std::lround(
          apply_curve(m.channel[channel], maxval > 0 ? static_cast<double>(v) / maxval : 0) *
          maxval));
}
