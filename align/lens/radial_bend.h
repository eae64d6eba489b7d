// A lens's radial bend, which no planar map undoes: straight lines bowed
// about the frame's centre, more the farther out (barrel or pincushion, or
// a moustache of both). The two views of a pair are taken with lenses
// alike, so one bend serves both. It is measured from the matches
// (fit_geometry.h), with no chart.
//
// In the normalised coordinates of view_geometry.h (u, v, the centre at 0
// and half the longer side 1), the content that a straight lens would show
// at radius r lies at r (1 + k1 r^2 + k2 r^4) in the photograph: barrel
// where k1 < 0. (Brown's radial terms, as camera calibration uses them.)
#pragma once

#include "view_geometry.h"

struct radial_bend {
  double k1 = 0, k2 = 0;
  double cx = 0, cy = 0, n = 1;  // the frame's centre and half its longer side, in pixels
  double per_n = 1;              // 1 / n: bent() runs once a pixel, without a division
};

radial_bend radial_bend_of(const view_geometry& g, frame_size frame);

inline bool bends(const radial_bend& b) { return b.k1 != 0 || b.k2 != 0; }

// Where the content of straight point p lies in the photograph, and back.
inline point bent(const radial_bend& b, point p) {
  if (!bends(b)) return p;
  const double u = (p.x - b.cx) * b.per_n, v = (p.y - b.cy) * b.per_n;
  const double r2 = u * u + v * v;
  const double f = (1 + r2 * (b.k1 + b.k2 * r2)) * b.n;
  return {b.cx + u * f, b.cy + v * f};
}
point straightened(const radial_bend& b, point p);

// The same in normalised coordinates, in place.
void straighten_normalised(double k1, double k2, double* u, double* v);

// The correction of a view: its content for the frame's point q lies at
// bent(map(q)) in the view as read.
struct source_warp {
  homography map;
  radial_bend bend;
};

inline point apply(const source_warp& w, point q) { return bent(w.bend, apply(w.map, q)); }

source_warp source_warp_of(const view_geometry& g, frame_size frame);

// How far, at most, the geometry (with its bend) moves a corner of the frame
// apart from its vertical shift: below half a pixel, resampling would
// change nothing that whole rows cannot.
double largest_corner_move(const view_geometry& g, frame_size frame);
