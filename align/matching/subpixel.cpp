#include "subpixel.h"

#include <cmath>

namespace {

// The patch is (2 radius + 1) samples square.
constexpr int radius = 7;
constexpr int side = 2 * radius + 1;
constexpr int most_steps = 20;
// A step below this (in samples) ends the iteration.
constexpr double settled = 0.002;
// Following a patch further than this from where block matching put it
// means it found something else.
constexpr double farthest_move = 1.5;
// Gradients weaker than this in the patch's weaker direction (levels a
// sample, as a root mean square), or much weaker there than across, leave
// the shift along it undetermined: a flat patch, or an edge.
constexpr double weakest_gradient = 0.5;
constexpr double weakest_share = 0.05;

double sample_at(const grey_view& v, int x, int y) {
  return v.samples[static_cast<size_t>(y) * v.width + x];
}

}  // namespace

subpixel_place refine_match(const grey_view& left, const grey_view& right, int left_x, int left_y,
                            int right_x, int right_y) {
  subpixel_place place;
  // The template and its gradients need one sample more on every side.
  if (left_x - radius - 1 < 0 || left_y - radius - 1 < 0 || left_x + radius + 1 >= left.width ||
      left_y + radius + 1 >= left.height)
    return place;
  double t[side * side], gx[side * side], gy[side * side];
  double mean_t = 0;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const int x = left_x - radius + i, y = left_y - radius + j;
      t[j * side + i] = sample_at(left, x, y);
      gx[j * side + i] = (sample_at(left, x + 1, y) - sample_at(left, x - 1, y)) / 2;
      gy[j * side + i] = (sample_at(left, x, y + 1) - sample_at(left, x, y - 1)) / 2;
      mean_t += t[j * side + i];
    }
  mean_t /= side * side;
  double hxx = 0, hxy = 0, hyy = 0;
  for (int k = 0; k < side * side; ++k) {
    hxx += gx[k] * gx[k];
    hxy += gx[k] * gy[k];
    hyy += gy[k] * gy[k];
  }
  // The smaller eigenvalue of the gradients' matrix, per sample.
  const double trace = hxx + hyy, det = hxx * hyy - hxy * hxy;
  const double root = std::sqrt(std::max(0.0, trace * trace - 4 * det));
  const double weaker = (trace - root) / 2, stronger = (trace + root) / 2;
  if (weaker / (side * side) < weakest_gradient * weakest_gradient ||
      weaker < weakest_share * stronger)
    return place;
  double x = right_x, y = right_y;
  double values[side * side];
  for (int step = 0; step < most_steps; ++step) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    if (x0 - radius < 0 || y0 - radius < 0 || x0 + radius + 1 >= right.width ||
        y0 + radius + 1 >= right.height)
      return place;
    const double fx = x - x0, fy = y - y0;
    double mean_i = 0;
    for (int j = 0; j < side; ++j) {
      const uint8_t* top = right.samples + static_cast<size_t>(y0 - radius + j) * right.width;
      const uint8_t* bottom = top + right.width;
      for (int i = 0; i < side; ++i) {
        const int c = x0 - radius + i;
        const double value = (1 - fy) * ((1 - fx) * top[c] + fx * top[c + 1]) +
                             fy * ((1 - fx) * bottom[c] + fx * bottom[c + 1]);
        values[j * side + i] = value;
        mean_i += value;
      }
    }
    mean_i /= side * side;
    double bx = 0, by = 0;
    for (int k = 0; k < side * side; ++k) {
      const double error = (values[k] - mean_i) - (t[k] - mean_t);
      bx += gx[k] * error;
      by += gy[k] * error;
    }
    // The inverse compositional step: the template's move, taken back.
    const double dx = (hyy * bx - hxy * by) / det, dy = (hxx * by - hxy * bx) / det;
    x -= dx;
    y -= dy;
    if (std::fabs(x - right_x) > farthest_move || std::fabs(y - right_y) > farthest_move)
      return place;
    if (dx * dx + dy * dy < settled * settled) {
      place.found = true;
      place.x = x;
      place.y = y;
      return place;
    }
  }
  return place;
}
