/*
 * Fits one pixel's anaglyph colour by trial steps. lab_anaglyph fixes the two target colours and
 * starts from the clamped least-squares colour; damped_step then proposes a move from the
 * residuals and Jacobian at a, and residuals gives the cost of the trial. Only a trial that lowers
 * the cost replaces a, so cost, r and j always belong to the current a.
 */
#include "lab_fit.h"

#include <algorithm>
#include <cmath>

namespace {

// The six residuals (L*, a*, b* of each eye) at a, and their Jacobian
// (6 x 3), from d Lab / d XYZ (f's slope) times A_e.
double residuals(const eye_model& m, const lab targets[2], const double a[3], double r[6],
                 double* jacobian) {
  const eye* eyes[2] = {&m.first, &m.other};
  double cost = 0;
  for (int k = 0; k < 2; ++k) {
    const eye& e = *eyes[k];
    const xyz c = times(e.filter, a);
    double gx, gy, gz;
    const double fx = lab_f_and_slope(c.x / e.white.x, &gx);
    const double fy = lab_f_and_slope(c.y / e.white.y, &gy);
    const double fz = lab_f_and_slope(c.z / e.white.z, &gz);
    r[3 * k] = 116 * fy - 16 - targets[k].l;
    r[3 * k + 1] = 500 * (fx - fy) - targets[k].a;
    r[3 * k + 2] = 200 * (fy - fz) - targets[k].b;
    for (int i = 0; i < 3; ++i) cost += r[3 * k + i] * r[3 * k + i];
    if (jacobian == nullptr) continue;
    // The slopes are with respect to XYZ over white; dividing by white makes them slopes in XYZ
    // itself, as the chain rule needs.
    gx /= e.white.x, gy /= e.white.y, gz /= e.white.z;
    for (int col = 0; col < 3; ++col) {
      const double dx = gx * e.filter[col], dy = gy * e.filter[3 + col],
                   dz = gz * e.filter[6 + col];
      jacobian[(3 * k) * 3 + col] = 116 * dy;
      jacobian[(3 * k + 1) * 3 + col] = 500 * (dx - dy);
      jacobian[(3 * k + 2) * 3 + col] = 200 * (dy - dz);
    }
  }
  return cost;
}

// The damped Gauss-Newton step over the components that may move:
// (J^T J + lambda diag(J^T J)) step = -J^T r, with the components that
// sit on a bound the descent would cross held there (rows and columns of
// the identity), solved by Cramer's rule.
bool damped_step(const double* j, const double r[6], const double a[3], double lambda,
                 double step[3]) {
  double m[9] = {}, g[3] = {};
  for (int row = 0; row < 6; ++row)
    for (int p = 0; p < 3; ++p) {
      // g points downhill: a positive g[p] means that raising a[p] lowers the cost.
      g[p] -= j[row * 3 + p] * r[row];
      for (int q = 0; q < 3; ++q) m[3 * p + q] += j[row * 3 + p] * j[row * 3 + q];
    }
  for (int p = 0; p < 3; ++p) {
    const bool held = (a[p] <= 0 && g[p] < 0) || (a[p] >= 1 && g[p] > 0);
    if (held) {
      // With its row and column cleared, 1 on the diagonal and g[p] at 0, a held component gets a
      // step of exactly 0 and no longer affects the others.
      for (int q = 0; q < 3; ++q) m[3 * p + q] = m[3 * q + p] = 0;
      m[4 * p] = 1;
      g[p] = 0;
    } else {
      m[4 * p] *= 1 + lambda;
    }
  }
  const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8],
               c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  // Written as a negation so that a NaN determinant fails too.
  if (!(std::fabs(det) > 1e-30)) return false;
  step[0] =
      (g[0] * c0 + g[1] * (m[2] * m[7] - m[1] * m[8]) + g[2] * (m[1] * m[5] - m[2] * m[4])) / det;
  step[1] =
      (g[0] * c1 + g[1] * (m[0] * m[8] - m[2] * m[6]) + g[2] * (m[2] * m[3] - m[0] * m[5])) / det;
  step[2] =
      (g[0] * c2 + g[1] * (m[1] * m[6] - m[0] * m[7]) + g[2] * (m[0] * m[4] - m[1] * m[3])) / det;
  return true;
}

}  // namespace

void lab_anaglyph(const eye_model& eyes, const projection& start, const double first[3],
                  const double other[3], double a[3]) {
  const lab targets[2] = {ideal_lab(eyes.first, first), ideal_lab(eyes.other, other)};
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    for (int k = 0; k < 3; ++k) v += start[i][k] * first[k] + start[i][3 + k] * other[k];
    // a must not overlap first or other, which the later channels still read.
    a[i] = std::clamp(v, 0.0, 1.0);
  }
  double r[6], j[18];
  double cost = residuals(eyes, targets, a, r, j);
  double lambda = 1e-3;
  // Rejected trials count towards the limit as well.
  for (int s = 0; s < lab_most_steps; ++s) {
    double step[3];
    if (!damped_step(j, r, a, lambda, step)) break;
    double trial[3];
    double moved = 0;
    for (int i = 0; i < 3; ++i) {
      trial[i] = std::clamp(a[i] + step[i], 0.0, 1.0);
      moved = std::max(moved, std::fabs(trial[i] - a[i]));
    }
    // The move is measured after clamping, so a step that only pushes against the bounds ends the
    // fit.
    if (moved < lab_tolerance) break;
    double trial_r[6];
    const double trial_cost = residuals(eyes, targets, trial, trial_r, nullptr);
    if (trial_cost < cost) {
      std::copy(trial, trial + 3, a);
      cost = residuals(eyes, targets, a, r, j);
      lambda = std::max(lambda / 10, 1e-7);
    } else {
      // A rejected trial leaves a, r and j as they were, and the next step is shorter. From 1e-3,
      // about ten rejections in a row end the fit.
      lambda *= 10;
      if (lambda > 1e7) break;
    }
  }
}
