// How one frame is made, from what the command line asks for and the
// frame's size: the views' offset and vertical shift, a crop, the right
// view's geometry, and which way of making the rows serves.
#pragma once

#include "corvane.h"
#include "mix.h"
#include "pair_input.h"
#include "view_geometry.h"

// What the command line asks of a frame.
struct frame_request {
  int offset = 0;
  // The offset as a share of the width instead (a stereo file's own), made
  // columns once the frame's width is known.
  bool offset_is_share = false;
  double offset_share = 0;
  bool offset_from_user = false;  // given or measured, not the default: for the message
  view_geometry geometry;         // the right view's; shift_rows in whole rows unless measured
  view_geometry left_geometry;    // the left view's, where both are corrected
  bool crop = false;
  bool plain_grey = false;  // the original composition may serve (grey, red/cyan, no --swap)
  bool measured = false;    // the geometry was measured: a pair read packed is mixed on workers
};

struct frame_plan {
  int offset = 0;
  int vertical = 0;  // whole rows, when the views are not resampled
  bool crop = false;
  bool original = false;   // the original composition (offset 0..width, nothing else)
  bool corrected = false;  // the right view resampled by geometry
  view_geometry geometry, left_geometry;
  view_placement placement{};
  int out_width = 0, out_height = 0;
  int first_row = 0;  // of the corrected views, where a crop starts
};

// A geometry that moves no corner by half a pixel is whole-row shifting,
// which keeps the views' own samples, unless its shift lies a quarter of a
// row or more from a whole one: then the views are resampled for it.
constexpr double resampling_threshold = 0.5;
constexpr double whole_row_tolerance = 0.25;

// The plan for the frame begun in input. An offset beyond the width, or a
// vertical shift beyond the height, is refused here, before any output; a
// frame with no rows or no columns takes any.
pm_status plan_frame(const frame_request& request, const pair_input& input, frame_plan* plan);
