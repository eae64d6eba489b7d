// Which way round a pair's views are, from what the scene itself shows
// rather than from the sign of its disparities (a converged rig or a 3-D
// lens camera puts the whole scene behind the views' plane of zero
// disparity, and a correct pair is no less correct for it).
//
// Two kinds of evidence, on both views corrected onto one frame and
// reduced to a few hundred columns:
// - A depth edge's outline belongs to the nearer surface: where the
//   disparity steps between two steady runs along a row, the strongest
//   edge between them moves between the views with one side's disparity,
//   and that side is in front. With the views the right way round it is
//   the larger disparity's side; swapped, the smaller's.
// - In most photographs the lower part of the frame is nearer: rows and
//   disparities rise together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grey_view.h"
#include "task_runner.h"
#include "view_geometry.h"

struct depth_order_evidence {
  size_t edges_larger_in_front = 0;  // depth edges that move with the larger disparity
  size_t edges_smaller_in_front = 0;
  double lower_nearer = 0;  // correlation of row and disparity, -1 to 1
};

// The room read_depth_order needs for views of this size: five bytes and
// four 16-bit words a sample, a row's worth of ints for each worker, and
// six doubles and two counts a row.
struct depth_order_room {
  uint8_t* left;  // samples each
  uint8_t* right;
  uint8_t* left_inside;  // whether the corrected sample lies in the view
  uint8_t* right_inside;
  uint8_t* consistent;
  uint16_t* left_cost;  // samples each
  uint16_t* right_cost;
  int16_t* left_disparity;
  int16_t* right_disparity;
  int16_t* left_gradient;
  int16_t* right_gradient;
  uint32_t* column_sums;  // width for each worker
  double* row_sums;       // 6 for each row
  size_t* row_votes;      // 2 for each row
};

// The size the evidence is read at, for reduced copies of this size: the
// copies themselves up to 500 columns, else halved.
frame_size depth_order_size(int width, int height);

// The evidence from two grey views of depth_order_size, each corrected by
// its map (from a point of the common frame to where its content lies in
// the view, in the views' samples), with disparities (left column less
// right column) searched from disparity_low to disparity_high. The rows
// are shared among runner's workers, to the same result however they run.
depth_order_evidence read_depth_order(grey_view left, grey_view right, const homography& left_map,
                                      const homography& right_map, int disparity_low,
                                      int disparity_high, const depth_order_room& room,
                                      const task_runner* runner);

// Whether the evidence says the views were given the wrong way round:
// enough depth edges owned by the smaller disparity's side, and a frame
// whose lower part does not come nearer. Without that evidence, no.
bool looks_swapped(const depth_order_evidence& evidence);
