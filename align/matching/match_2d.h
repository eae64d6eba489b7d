// Matching blocks between two views in two dimensions: for a block of the
// left view, the place in the right view where it fits best, searched over
// a range of disparities and rows around where a predicted geometry puts it.
// A match is kept only if it is unique (clearly better than any place more
// than one sample away, which also drops repeating patterns) and the block
// found, searched back in the left view, leads to the same place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grey_view.h"
#include "task_runner.h"
#include "view_geometry.h"

// The disparities a coarser level found, cell by cell, to search near: for
// a block, the median of the cells around it that hold one.
struct disparity_guide {
  const float* disparity;  // columns x rows cells; NaN where none was found
  int columns, rows;
  double cell;  // a cell's side, in the searched view's samples
  int reach;    // samples either side of the guided disparity
};

struct block_search {
  // Where the content of a left point is predicted in the right view, in
  // these views' own samples, with no disparity: the left point taken into
  // the corrected frame (left_to_frame, the identity where the left view is
  // not corrected), then from there into the right view (prediction).
  homography prediction;
  homography left_to_frame = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  // Disparities tried: the content at disparity d lies where the prediction
  // puts the left point d samples further left, and within rows_reach rows
  // of it. With a guide, only its disparities are tried, where it has one.
  int disparity_low, disparity_high;
  int rows_reach;
  const disparity_guide* guide;  // or nullptr
  // Blocks start on a grid of this step; at most block_budget are tried,
  // spread evenly over the view. Or, with places, the blocks centred on
  // them (sample place.x - block_edge / 2 first), all of them.
  int step;
  size_t block_budget;
  const struct corner_place* places;
  size_t place_count;
  // A search along the predicted row alone (rows_reach 0) needs detail
  // across only; a block on a vertical edge is then placed well.
  bool along_rows;
  // The costs' room, in values: a block whose window (and the window of its
  // search back, two samples larger each way) needs more is not tried.
  size_t cost_room;
  // How blocks are compared: by the sum of their samples' differences,
  // which tells smooth patterns apart, or by their zero-mean normalised
  // correlation, which a light that changed between the shots (another
  // brightness or contrast in one part of the picture) does not change.
  bool by_correlation = false;
};

struct block_match {
  int left_x, left_y;    // the left block's top-left sample
  int right_x, right_y;  // the right block's
  // Where the right block fits best between samples, from the costs around
  // its place: within half a sample of it.
  float right_dx = 0, right_dy = 0;
};

struct corner_place;

// The most matches match_blocks_2d can give.
size_t block_match_capacity(const grey_view& left, const block_search& search);

// Writes the unique, consistent matches to out and returns how many; tried
// gets how many textured blocks were searched. The blocks are searched by
// runner (or on this thread if it is nullptr), with the same matches in the
// same order however it runs them; costs has room for search.cost_room
// values for each of its workers.
// For a grid's blocks, *spacing (where given) gets the samples between
// neighbouring blocks across and down, once the grid is thinned to the
// budget.
size_t match_blocks_2d(const grey_view& left, const grey_view& right, const block_search& search,
                       block_match* out, size_t* tried, uint32_t* costs, const task_runner* runner,
                       int* spacing = nullptr);

// Whether a block has enough detail to be matched: across (for a search
// along a row), or both ways.
bool block_is_textured(const grey_view& view, int x, int y, bool both_ways);
