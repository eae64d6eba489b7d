// A match placed between samples: the patch around a left point is followed
// into the right view by Lucas-Kanade steps (inverse compositional, a shift
// in two dimensions, bilinear samples, each patch's mean taken out), from
// the whole-sample place that block matching found.
#pragma once

#include "match_2d.h"

struct subpixel_place {
  bool found = false;   // converged, near its start, on a patch with detail both ways
  double x = 0, y = 0;  // the right point, in the right view's samples
};

// Refines where the content at left point (left_x, left_y) (a sample's
// centre) lies in the right view, starting from (right_x, right_y).
subpixel_place refine_match(const grey_view& left, const grey_view& right, int left_x, int left_y,
                            int right_x, int right_y);
