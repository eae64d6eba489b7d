#include "fit_geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "radial_bend.h"

namespace {

constexpr double degrees_per_radian = 57.29577951308232;

// A match in normalised coordinates: the right point, and the left row.
struct normalised_match {
  double u_right, v_right, v_left;
};

// The five numbers of a geometry in normalised coordinates: the right
// source map G is [[k cos t, k sin t, 0], [-k sin t, k cos t, shift],
// [kx, ky, 1]] (view_geometry.cpp).
struct parameters {
  double turn = 0, scale = 1, shift = 0, kx = 0, ky = 0;
};

struct corrected_row {
  // The inverse of G, whose second row gives where a right point's content
  // belongs in the left view's frame.
  double m3, m4, m5, m6, m7, m8;
  double at(double u, double v) const { return (m3 * u + m4 * v + m5) / (m6 * u + m7 * v + m8); }
};

corrected_row correction_of(const parameters& p) {
  const double c = p.scale * std::cos(p.turn), s = p.scale * std::sin(p.turn);
  const homography g = {{c, s, 0, -s, c, p.shift, p.kx, p.ky, 1}};
  const homography h = inverse(g);
  return {h.m[3], h.m[4], h.m[5], h.m[6], h.m[7], h.m[8]};
}

double residual(const corrected_row& h, const normalised_match& m) {
  return m.v_left - h.at(m.u_right, m.v_right);
}

// Solves the n x n system in place (Gaussian elimination with partial
// pivoting); false when it is singular.
bool solve(double* matrix, double* rhs, int n) {
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r)
      if (std::fabs(matrix[r * n + col]) > std::fabs(matrix[pivot * n + col])) pivot = r;
    if (std::fabs(matrix[pivot * n + col]) < 1e-300) return false;
    if (pivot != col) {
      for (int k = 0; k < n; ++k) std::swap(matrix[col * n + k], matrix[pivot * n + k]);
      std::swap(rhs[col], rhs[pivot]);
    }
    for (int r = col + 1; r < n; ++r) {
      const double f = matrix[r * n + col] / matrix[col * n + col];
      for (int k = col; k < n; ++k) matrix[r * n + k] -= f * matrix[col * n + k];
      rhs[r] -= f * rhs[col];
    }
  }
  for (int r = n - 1; r >= 0; --r) {
    double sum = rhs[r];
    for (int k = r + 1; k < n; ++k) sum -= matrix[r * n + k] * rhs[k];
    rhs[r] = sum / matrix[r * n + r];
  }
  return true;
}

// The correction's second row, affine: v_left = a u_r + b v_r + c, through
// three matches exactly.
bool affine_through(const normalised_match& m0, const normalised_match& m1,
                    const normalised_match& m2, double* row) {
  double matrix[9] = {m0.u_right, m0.v_right, 1,          m1.u_right, m1.v_right,
                      1,          m2.u_right, m2.v_right, 1};
  double rhs[3] = {m0.v_left, m1.v_left, m2.v_left};
  if (!solve(matrix, rhs, 3)) return false;
  std::copy(rhs, rhs + 3, row);
  return true;
}

// The geometry whose correction is the similarity with the given second
// row (a, b, c): its inverse, read as parameters.
parameters from_affine_row(const double* row) {
  const double a = row[0], b = row[1], c = row[2];
  const homography h = {{b, -a, 0, a, b, c, 0, 0, 1}};
  const homography g = inverse(h);
  return {std::atan2(g.m[1], g.m[0]), std::hypot(g.m[0], g.m[1]), g.m[5] / g.m[8], 0, 0};
}

// One Gauss-Newton step on the weighted distances, the Jacobian by central
// differences (the distances are smooth in the five numbers). The keystone
// is held towards 0 a little, so that matches bunched in one place cannot
// make it up.
void gauss_newton_step(const normalised_match* m, const double* weight, size_t count,
                       bool with_keystone, parameters* p) {
  const int n = with_keystone ? 5 : 3;
  double* fields[5] = {&p->turn, &p->scale, &p->shift, &p->kx, &p->ky};
  constexpr double h = 1e-6;
  corrected_row plus[5], minus[5];
  for (int k = 0; k < n; ++k) {
    const double kept = *fields[k];
    *fields[k] = kept + h;
    plus[k] = correction_of(*p);
    *fields[k] = kept - h;
    minus[k] = correction_of(*p);
    *fields[k] = kept;
  }
  const corrected_row at = correction_of(*p);
  double matrix[25] = {}, rhs[5] = {};
  double total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (weight[i] <= 0) continue;
    double row[5];
    for (int k = 0; k < n; ++k)
      row[k] = (plus[k].at(m[i].u_right, m[i].v_right) - minus[k].at(m[i].u_right, m[i].v_right)) /
               (2 * h);
    const double r = residual(at, m[i]);
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b) matrix[a * n + b] += weight[i] * row[a] * row[b];
      rhs[a] += weight[i] * row[a] * r;
    }
    total += weight[i];
  }
  if (with_keystone) {
    constexpr double keystone_hold = 1e-4;
    matrix[3 * n + 3] += keystone_hold * total;
    matrix[4 * n + 4] += keystone_hold * total;
    rhs[3] -= keystone_hold * total * p->kx;
    rhs[4] -= keystone_hold * total * p->ky;
  }
  if (!solve(matrix, rhs, n)) return;
  for (int k = 0; k < n; ++k) *fields[k] += rhs[k];
}

uint32_t next_random(uint32_t* state) {
  // xorshift32: the same samples on every machine and every run.
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return *state = x;
}

}  // namespace

double vertical_residual(const homography& right_source, const point_match& m) {
  return apply(inverse(right_source), point{m.right_x, m.right_y}).y - m.left_y;
}

double corrected_right_column(const homography& left_from_right, const point_match& m) {
  return apply(left_from_right, point{m.right_x, m.right_y}).x;
}

namespace {

// The robust fits' constants, for errors that are normal where the
// matches are right: a mean distance times sqrt(pi / 2) = 1.2533, or a
// median distance times 1 / Phi^-1(3/4) = 1.4826, is their standard
// deviation; Tukey's biweight cut at 4.685 of those keeps 95 per cent of
// least squares' efficiency on normal errors while a wrong match weighs
// nothing.
constexpr double mean_distance_to_sigma = 1.2533;
constexpr double median_distance_to_sigma = 1.4826;
constexpr double tukey_cut_in_sigmas = 4.685;

constexpr size_t fewest_matches = 8;

double tukey_weight(double distance, double cut) {
  const double t = std::fabs(distance) / cut;
  return t < 1 ? (1 - t * t) * (1 - t * t) : 0;
}

// RANSAC on the correction's affine second row: where a right point's
// content belongs does not depend on the scene's depth. The most matches
// one row agrees with, and that row.
size_t ransac_affine_row(const normalised_match* m, size_t count, double threshold, uint32_t seed,
                         double (&best)[3]) {
  uint32_t state = seed != 0 ? seed : 1;
  size_t best_count = 0;
  constexpr int samples = 400;
  for (int s = 0; s < samples; ++s) {
    const size_t i0 = next_random(&state) % count, i1 = next_random(&state) % count,
                 i2 = next_random(&state) % count;
    if (i0 == i1 || i1 == i2 || i0 == i2) continue;
    double row[3];
    if (!affine_through(m[i0], m[i1], m[i2], row)) continue;
    size_t agreeing = 0;
    for (size_t i = 0; i < count; ++i)
      agreeing += std::fabs(m[i].v_left -
                            (row[0] * m[i].u_right + row[1] * m[i].v_right + row[2])) < threshold;
    if (agreeing > best_count) {
      best_count = agreeing;
      std::copy(row, row + 3, best);
    }
  }
  return best_count;
}

// From the start, the five numbers by reweighted Gauss-Newton: Tukey's
// biweight with a scale from the mean distance of the matches that
// counted, never tighter than a tenth of the inlier threshold (the
// matches' own precision).
void reweigh_to_the_fit(const normalised_match* m, size_t count, double threshold,
                        bool with_keystone, double* weight, parameters* p) {
  for (size_t i = 0; i < count; ++i)
    weight[i] = std::fabs(residual(correction_of(*p), m[i])) < threshold ? 1 : 0;
  for (int round = 0; round < 15; ++round) {
    gauss_newton_step(m, weight, count, with_keystone, p);
    const corrected_row h = correction_of(*p);
    size_t counted = 0;
    double sum_of_distances = 0;
    for (size_t i = 0; i < count; ++i)
      if (weight[i] > 0) {
        sum_of_distances += std::fabs(residual(h, m[i]));
        ++counted;
      }
    const double spread =
        counted > 0 ? mean_distance_to_sigma * sum_of_distances / counted : threshold;
    const double cut = std::max(tukey_cut_in_sigmas * spread, 0.1 * threshold);
    for (size_t i = 0; i < count; ++i) weight[i] = tukey_weight(residual(h, m[i]), cut);
  }
}

// The fit of p: its inliers and their distances, in rows (n to a row).
geometry_fit summarise_fit(const normalised_match* m, size_t count, double threshold, double n,
                           const parameters& p, bool* inlier, double* room) {
  geometry_fit fit;
  const corrected_row h = correction_of(p);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const double r = std::fabs(residual(h, m[i]));
    inlier[i] = r < threshold;
    if (inlier[i]) room[kept++] = r * n;
  }
  if (kept < fewest_matches) return fit;
  std::sort(room, room + kept);
  fit.found = true;
  fit.inliers = kept;
  fit.median_residual = room[kept / 2];
  fit.residual_90 = room[std::min(kept - 1, kept * 9 / 10)];
  fit.geometry.rotation_degrees = p.turn * degrees_per_radian;
  fit.geometry.scale = p.scale;
  fit.geometry.shift_rows = p.shift * n;
  fit.geometry.keystone_x = p.kx;
  fit.geometry.keystone_y = p.ky;
  return fit;
}

}  // namespace

geometry_fit fit_view_geometry(const point_match* matches, size_t count, frame_size frame,
                               const fit_settings& settings, bool* inlier, double* scratch) {
  for (size_t i = 0; i < count; ++i) inlier[i] = false;
  if (count < fewest_matches) return {};
  const double cx = (frame.width - 1) / 2.0, cy = (frame.height - 1) / 2.0;
  const double n = std::max(std::max(frame.width, frame.height) / 2.0, 0.5);
  // The normalised matches take the first part of the scratch room as
  // triples; the weights the rest.
  static_assert(sizeof(normalised_match) == 3 * sizeof(double));
  auto* m = reinterpret_cast<normalised_match*>(scratch);
  double* weight = scratch + 3 * count;
  for (size_t i = 0; i < count; ++i)
    m[i] = {(matches[i].right_x - cx) / n, (matches[i].right_y - cy) / n,
            (matches[i].left_y - cy) / n};
  const double threshold = settings.inlier_rows / n;
  double best[3] = {0, 1, 0};
  const size_t best_count = ransac_affine_row(m, count, threshold, settings.seed, best);
  if (best_count < fewest_matches) return {};
  parameters p = from_affine_row(best);
  reweigh_to_the_fit(m, count, threshold, settings.with_keystone && best_count >= 30, weight, &p);
  return summarise_fit(m, count, threshold, n, p, inlier, weight);
}

namespace {

// The median and 90th percentile of the inliers' distances from a geometry.
void distances_from(const point_match* m, size_t count, const bool* inlier, frame_size frame,
                    const view_geometry& g, double* scratch, double* median, double* p90) {
  const homography source = right_source_map(g, frame);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i)
    if (inlier[i]) scratch[n++] = std::fabs(vertical_residual(source, m[i]));
  std::sort(scratch, scratch + n);
  *median = n > 0 ? scratch[n / 2] : 0;
  *p90 = n > 0 ? scratch[std::min(n - 1, n * 9 / 10)] : 0;
}

}  // namespace

geometry_fit simplest_as_good(const point_match* m, size_t count, frame_size frame,
                              const geometry_fit& fit, const bool* inlier, double* scratch) {
  // The shift alone: the median of the inliers' row differences.
  size_t n = 0;
  for (size_t i = 0; i < count; ++i)
    if (inlier[i]) scratch[n++] = m[i].right_y - m[i].left_y;
  if (n == 0) return fit;
  std::nth_element(scratch, scratch + n / 2, scratch + n);
  view_geometry shift_only;
  shift_only.shift_rows = scratch[n / 2];
  view_geometry similar = fit.geometry;  // the fit without its keystone
  similar.keystone_x = similar.keystone_y = 0;
  double fit_median, fit_p90;
  distances_from(m, count, inlier, frame, fit.geometry, scratch, &fit_median, &fit_p90);
  for (const view_geometry& g : {shift_only, similar}) {
    double median, p90;
    distances_from(m, count, inlier, frame, g, scratch, &median, &p90);
    if (median <= fit_median + 0.02 && p90 <= fit_p90 + 0.05) {
      geometry_fit simpler = fit;
      simpler.geometry = g;
      simpler.median_residual = median;
      simpler.residual_90 = p90;
      return simpler;
    }
  }
  return fit;
}

double corrected_disparity(const homography& left_source, const homography& right_source,
                           const point_match& m) {
  return apply(inverse(left_source), point{m.left_x, m.left_y}).x -
         apply(inverse(right_source), point{m.right_x, m.right_y}).x;
}

double pair_residual(const homography& left_source, const homography& right_source,
                     const point_match& m) {
  return apply(inverse(left_source), point{m.left_x, m.left_y}).y -
         apply(inverse(right_source), point{m.right_x, m.right_y}).y;
}

namespace {

// Both views' numbers in normalised coordinates: the right's five, then the
// left's turn and keystone across.
struct pair_parameters {
  parameters right;
  double left_turn = 0, left_kx = 0;
  double radial_k1 = 0, radial_k2 = 0;  // both lenses' bend (lens/radial_bend.h)
};

struct both_rows {
  corrected_row left, right;
  double radial_k1, radial_k2;
};

both_rows corrections_of(const pair_parameters& p) {
  parameters left;
  left.turn = p.left_turn;
  left.kx = p.left_kx;
  return {correction_of(left), correction_of(p.right), p.radial_k1, p.radial_k2};
}

// Normalised matches for the pair: both points.
struct pair_match {
  double u_left, v_left, u_right, v_right;
};

double pair_distance(const both_rows& h, const pair_match& m) {
  if (h.radial_k1 == 0 && h.radial_k2 == 0)
    return h.left.at(m.u_left, m.v_left) - h.right.at(m.u_right, m.v_right);
  double ul = m.u_left, vl = m.v_left, ur = m.u_right, vr = m.v_right;
  straighten_normalised(h.radial_k1, h.radial_k2, &ul, &vl);
  straighten_normalised(h.radial_k1, h.radial_k2, &ur, &vr);
  return h.left.at(ul, vl) - h.right.at(ur, vr);
}

// What a step may change: the left view's turn where the picture is not
// kept level, the lenses' bend where it is asked for.
struct pair_freedom {
  bool left_turn;
  int radial_terms;
};

void pair_step(const pair_match* m, const double* weight, size_t count, pair_freedom free,
               pair_parameters* p) {
  constexpr int n = 9;
  double* fields[n] = {&p->right.turn, &p->right.scale, &p->right.shift,
                       &p->right.kx,   &p->right.ky,    &p->left_turn,
                       &p->left_kx,    &p->radial_k1,   &p->radial_k2};
  constexpr double h = 1e-6;
  both_rows plus[n], minus[n];
  for (int k = 0; k < n; ++k) {
    const double kept = *fields[k];
    *fields[k] = kept + h;
    plus[k] = corrections_of(*p);
    *fields[k] = kept - h;
    minus[k] = corrections_of(*p);
    *fields[k] = kept;
  }
  const both_rows at = corrections_of(*p);
  double matrix[n * n] = {}, rhs[n] = {};
  double total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (weight[i] <= 0) continue;
    double row[n];
    for (int k = 0; k < n; ++k)
      row[k] = (pair_distance(plus[k], m[i]) - pair_distance(minus[k], m[i])) / (2 * h);
    const double r = pair_distance(at, m[i]);
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b) matrix[a * n + b] += weight[i] * row[a] * row[b];
      rhs[a] -= weight[i] * row[a] * r;
    }
    total += weight[i];
  }
  // The keystones, the left view's turn and the bend are held towards 0,
  // by a weight far below what a tenth of a row costs a match: what the
  // matches do not ask for, the views are not given, and what they ask
  // for is.
  constexpr double hold = 1e-9;
  for (int k : {3, 4, 5, 6, 7, 8}) {
    matrix[k * n + k] += hold * total;
    rhs[k] -= hold * total * *fields[k];
  }
  // What is not free is held where it is: a level picture's left view at
  // no turn, the lenses at their bend.
  const auto hold_still = [&](int held) {
    for (int k = 0; k < n; ++k) matrix[held * n + k] = matrix[k * n + held] = 0;
    matrix[held * n + held] = 1;
    rhs[held] = 0;
  };
  if (!free.left_turn) hold_still(5);
  if (free.radial_terms < 1) hold_still(7);
  if (free.radial_terms < 2) hold_still(8);
  if (!solve(matrix, rhs, n)) return;
  for (int k = 0; k < n; ++k) *fields[k] += rhs[k];
}

}  // namespace

namespace {

// Tukey-reweighted Gauss-Newton from p, every match weighed each round by
// its distance against the median distance of them all (a scale that a
// share of wrong matches does not pull): so a start far from the best
// still reaches it, the matches the start leaves far out coming in as it
// nears. The weights and their room in weight and room.
void settle_pair(const pair_match* m, size_t count, double threshold, pair_freedom free,
                 std::vector<double>& weight, std::vector<double>& room, pair_parameters* p) {
  std::fill(weight.begin(), weight.end(), 1.0);
  for (int round = 0; round < 25; ++round) {
    pair_step(m, weight.data(), count, free, p);
    const both_rows h = corrections_of(*p);
    for (size_t i = 0; i < count; ++i) room[i] = std::fabs(pair_distance(h, m[i]));
    std::nth_element(room.begin(), room.begin() + static_cast<long>(count / 2), room.end());
    const double cut =
        std::max(tukey_cut_in_sigmas * median_distance_to_sigma * room[count / 2], 0.1 * threshold);
    for (size_t i = 0; i < count; ++i) weight[i] = tukey_weight(pair_distance(h, m[i]), cut);
  }
}

// How well p serves the matches: the median distance of those within the
// threshold, and how many they are.
double median_within(const pair_match* m, size_t count, double threshold, const pair_parameters& p,
                     std::vector<double>& room, size_t* within) {
  const both_rows h = corrections_of(p);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const double r = std::fabs(pair_distance(h, m[i]));
    if (r < threshold) room[kept++] = r;
  }
  *within = kept;
  if (kept == 0) return threshold;
  std::nth_element(room.begin(), room.begin() + static_cast<long>(kept / 2),
                   room.begin() + static_cast<long>(kept));
  return room[kept / 2];
}

// A baseline that is not level leaves each match's rows apart by a share of
// its disparity. The share is fitted by least squares beside what a
// correction of the right view alone does to the rows (a shift, a turn, a
// scale, keystones: terms in 1, u, v, u v and v v), on the matches within
// start of p, so that a scene whose near parts lie to one side does not pass
// its tilt off as a turn; the turn of both views that levels it.
double level_turn(const pair_match* m, size_t count, const pair_parameters& p, double start) {
  const both_rows h = corrections_of(p);
  constexpr int n = 6;
  double matrix[n * n] = {}, rhs[n] = {};
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!(std::fabs(pair_distance(h, m[i])) < start)) continue;
    const double u = m[i].u_left, v = m[i].v_left;
    const double row[n] = {m[i].u_left - m[i].u_right, 1, u, v, u * v, v * v};
    const double rows_apart = m[i].v_left - m[i].v_right;
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b) matrix[a * n + b] += row[a] * row[b];
      rhs[a] += row[a] * rows_apart;
    }
    ++used;
  }
  if (used < 30 || !solve(matrix, rhs, n)) return 0;
  return std::atan(-rhs[0]);
}

}  // namespace

geometry_fit fit_two_views(const point_match* matches, size_t count, frame_size frame,
                           const geometry_fit& right_only, const fit_settings& settings, bool level,
                           bool* inlier, double* scratch) {
  geometry_fit fit;
  constexpr size_t fewest_matches = 30;
  for (size_t i = 0; i < count; ++i) inlier[i] = false;
  if (count < fewest_matches || !right_only.found) return fit;
  const double cx = (frame.width - 1) / 2.0, cy = (frame.height - 1) / 2.0;
  const double n = std::max(std::max(frame.width, frame.height) / 2.0, 0.5);
  static_assert(sizeof(pair_match) == 4 * sizeof(double));
  auto* m = reinterpret_cast<pair_match*>(scratch);
  for (size_t i = 0; i < count; ++i)
    m[i] = {(matches[i].left_x - cx) / n, (matches[i].left_y - cy) / n,
            (matches[i].right_x - cx) / n, (matches[i].right_y - cy) / n};
  const double threshold = settings.inlier_rows / n;
  pair_parameters from_right;
  const view_geometry& g = right_only.geometry;
  constexpr double radians_per_degree = 1 / degrees_per_radian;
  from_right.right = {g.rotation_degrees * radians_per_degree, g.scale, g.shift_rows / n,
                      g.keystone_x, g.keystone_y};
  if (settings.from_the_start_alone) {
    from_right.left_turn = right_only.left.rotation_degrees * radians_per_degree;
    from_right.left_kx = right_only.left.keystone_x;
  }
  // The bend from the start where it has one, else as given.
  const bool start_bends = right_only.geometry.radial_k1 != 0 || right_only.geometry.radial_k2 != 0;
  from_right.radial_k1 = start_bends ? right_only.geometry.radial_k1 : settings.radial.k1;
  from_right.radial_k2 = start_bends ? right_only.geometry.radial_k2 : settings.radial.k2;
  std::vector<double> weight(count), room(count);
  // Two starts: the right view's fit, and (for a full rectification) the
  // same with both views turned to level the baseline the matches show;
  // the one that serves them best.
  const double start = std::max(4 * right_only.residual_90, 1.0) / n;
  const pair_freedom free{!level && !settings.left_turn_held, settings.radial_terms};
  pair_parameters best = from_right;
  settle_pair(m, count, threshold, free, weight, room, &best);
  size_t best_within = 0;
  double best_median = median_within(m, count, threshold, best, room, &best_within);
  if (!level && !settings.from_the_start_alone) {
    pair_parameters levelled = from_right;
    const double turn = level_turn(m, count, from_right, start);
    levelled.right.turn += turn;
    levelled.left_turn += turn;
    settle_pair(m, count, threshold, free, weight, room, &levelled);
    size_t within = 0;
    const double median = median_within(m, count, threshold, levelled, room, &within);
    if (within > best_within + best_within / 20 ||
        (within * 20 >= best_within * 19 && median < best_median)) {
      best = levelled;
      best_median = median;
      best_within = within;
    }
  }
  const both_rows h = corrections_of(best);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const double r = std::fabs(pair_distance(h, m[i]));
    inlier[i] = r < threshold;
    if (inlier[i]) weight[kept++] = r * n;
  }
  if (kept < fewest_matches) return fit;
  std::sort(weight.begin(), weight.begin() + static_cast<long>(kept));
  fit.found = true;
  fit.inliers = kept;
  fit.median_residual = weight[kept / 2];
  fit.residual_90 = weight[std::min(kept - 1, kept * 9 / 10)];
  fit.geometry = {best.right.turn * degrees_per_radian, best.right.scale, best.right.shift * n,
                  best.right.kx, best.right.ky};
  fit.left.rotation_degrees = best.left_turn * degrees_per_radian;
  fit.left.keystone_x = best.left_kx;
  fit.geometry.radial_k1 = fit.left.radial_k1 = best.radial_k1;
  fit.geometry.radial_k2 = fit.left.radial_k2 = best.radial_k2;
  return fit;
}
