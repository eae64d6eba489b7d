// The view geometry from matched points: the rotation, scale, vertical
// shift and keystone that leave no vertical disparity between the views.
// Horizontal disparity is the scene's depth and is left alone.
//
// A robust fit: RANSAC on three-point samples of the affine part (rotation,
// scale, shift), then Gauss-Newton on its inliers with the keystone,
// reweighted (Tukey's biweight) until it settles, on the vertical distance
// of each match from the geometry (vertical_residual).
#pragma once

#include <cstddef>
#include <cstdint>

#include "radial_bend.h"
#include "view_geometry.h"

// One match, in full-resolution pixels of each view.
struct point_match {
  float left_x, left_y;
  float right_x, right_y;
};

struct geometry_fit {
  bool found = false;      // enough matches agreed
  view_geometry geometry;  // the right view's
  // The left view's, where both views are corrected: its turn and its
  // keystone across (the yaw of its camera); else none.
  view_geometry left;
  size_t inliers = 0;
  double median_residual = 0;  // rows, over the inliers
  double residual_90 = 0;      // the 90th percentile
};

struct fit_settings {
  double inlier_rows = 1.0;  // a match farther than this from the model is an outlier
  bool with_keystone = true;
  // fit_two_views: the lenses' bend (the same for both views), from radial:
  // its first term fitted too, or both, or held (0); and settled from the
  // given fit alone (its left view's turn and keystone too) rather than
  // also from a levelled start.
  int radial_terms = 0;
  radial_bend radial;
  bool from_the_start_alone = false;
  bool left_turn_held = false;  // the left view's turn kept at the start's
  uint32_t seed = 1;  // the samples are drawn the same way every run
};

// Fits matches[0..count). inlier gets, for each match, whether it agrees;
// scratch holds room for 4 * count doubles.
geometry_fit fit_view_geometry(const point_match* matches, size_t count, frame_size frame,
                               const fit_settings& settings, bool* inlier, double* scratch);

// The simplest geometry that serves the fit's inliers as well as the fit:
// a vertical shift alone, or with a turn and a scale, where its distances
// are within a fiftieth of a row at the median and a twentieth at the 90th
// percentile of the fit's; else the fit. So a pair that is only shifted is
// measured as a pure shift, with no turn or keystone made up from noise.
// scratch holds room for count doubles.
geometry_fit simplest_as_good(const point_match* matches, size_t count, frame_size frame,
                              const geometry_fit& fit, const bool* inlier, double* scratch);

// Both views corrected from their epipolar geometry, starting from a fit of
// the right view alone: the right view's turn, scale, shift and keystone,
// and the left view's turn and keystone across, so that the matches' rows
// agree once both are corrected, whatever their depth (which a converged
// rig, or cameras whose baseline is not level, need). Gauss-Newton on every
// match, reweighted by Tukey's biweight, so that the matches the right-only
// model left out for their depth count again. The scale, the shift and the
// keystone down are the right view's alone: applied to both views they
// would change no row's agreement. inlier and scratch as above.
// Where level, the left view is not turned (its keystone alone, for a
// converged rig), and both views are not turned together to level a tilted
// baseline: the picture keeps the left view's frame.
geometry_fit fit_two_views(const point_match* matches, size_t count, frame_size frame,
                           const geometry_fit& right_only, const fit_settings& settings, bool level,
                           bool* inlier, double* scratch);

// How many rows a match lies off a pair of corrections: its left point's row
// once the left view is corrected, less its right point's once the right is.
double pair_residual(const homography& left_source, const homography& right_source,
                     const point_match& m);

// A match's disparity once both views are corrected: its left point's
// column, less its right point's.
double corrected_disparity(const homography& left_source, const homography& right_source,
                           const point_match& m);

// How many rows a match lies off the geometry: the row where the content of
// its right point belongs in the left view's frame, less its left point's.
// (That does not depend on the scene's depth, as the right point's row
// against where the geometry puts the left point would.)
double vertical_residual(const homography& right_source, const point_match& m);

// Where the content of a match's right point lies in the left view's frame,
// once the right view is corrected: its column there.
double corrected_right_column(const homography& left_from_right, const point_match& m);
