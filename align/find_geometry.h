// From the reduced copies of a pair's two views to their geometry and the
// spread of their depth: coarse 2-D block matching over a wide window, a
// first fit, block matching again at the copies' own scale near where that
// fit puts each block, each match placed between samples, and the final
// robust fit with the keystone. Pure: the driver reads the views, reduces
// them and hands over the room this needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "choose_offset.h"
#include "corners.h"
#include "depth_order.h"
#include "fit_geometry.h"
#include "match_2d.h"

struct reduced_pair {
  grey_view left, right;
  int factor_x, factor_y;  // full-resolution pixels per reduced sample
  frame_size full;         // the views' own size
};

// Where the search starts: a vertical shift found by other means (the row
// profiles), in full-resolution rows.
struct geometry_hint {
  double shift_rows = 0;
  // Both views turned as their epipolar geometry asks (--align=full); by
  // default the left view keeps its frame, level, and the right view is
  // corrected to it.
  bool full = false;
};

// A match as a picture of the measurement shows it: its place in the left
// view, how many rows it lies off the geometry, and its disparity once the
// views are corrected, in full-resolution pixels. The matches placed
// between samples, which the geometry is fitted to, show the rows; the
// depth grid's, searched along the rows, the depth.
struct drawn_match {
  float left_x, left_y;
  float residual;
  float disparity;
  bool agrees;  // within the rows a match counts at
  bool placed;  // one the geometry was fitted to, not one of the grid
};

struct geometry_workspace {
  uint8_t* coarse_left;  // coarse_samples each
  uint8_t* coarse_right;
  block_match* blocks;  // matches each
  point_match* points;
  bool* inliers;
  float* disparities;
  double* fit_scratch;  // 4 * matches
  uint32_t* costs;      // costs for each of the runner's workers
  size_t cost_room;     // = costs
  float* guide_cells;   // guide_cells each
  int* guide_counts;
  corner_place* corners;  // corners
  depth_sample* depth;    // matches each
  int* region_cells;      // guide_cells
  int* region_parent;     // matches each
  int* region_size;
  depth_order_room order;  // for the views at depth_order_size
  drawn_match* drawn;      // twice matches, or nullptr: nothing to draw
};

struct geometry_workspace_sizes {
  size_t coarse_samples, matches, costs, guide_cells, corners;
  frame_size order;  // the size read_depth_order works at
};

geometry_workspace_sizes workspace_sizes_for(int reduced_width, int reduced_height);

struct geometry_measurement {
  bool found = false;  // enough unique, consistent matches agreed
  // The unique, left-right consistent matches the last search found, the
  // grid's agreeing with the geometry if it got that far: what a refusal
  // tells.
  size_t consistent = 0;
  geometry_fit fit;  // in full-resolution pixels
  // By default, the 90th percentile of the rows the matches keep apart in
  // the level picture, and in a full rectification of the same matches
  // (-1 where none was fitted): what a level picture leaves.
  double level_residual_90 = -1, full_residual_90 = -1;
  // The inliers' disparities once the right view is corrected, in
  // full-resolution columns.
  disparity_summary depth;
  // Which way round the views look, from the scene.
  depth_order_evidence order;
  size_t drawn = 0;  // the matches in the workspace's drawn
};

// The blocks are matched by runner (or on this thread if it is nullptr),
// to the same result however it runs them.
geometry_measurement find_geometry(const reduced_pair& pair, const geometry_hint& hint,
                                   const geometry_workspace& room, const task_runner* runner);
