// The measuring pass: fed the rows of one frame of the pair, it keeps a
// reduced copy of both views' brightness and their row profiles, and from
// them finds the geometry that aligns the views (find_geometry), the offset
// that puts the chosen depth on the screen, and the depth the pair spans.
#pragma once

#include <cstddef>
#include <cstdint>

#include "choose_offset.h"
#include "corvane.h"
#include "depth_order.h"
#include "find_geometry.h"
#include "match_colours.h"
#include "pair_input.h"
#include "pair_layout.h"
#include "reduce.h"
#include "view_geometry.h"
#include "worker_pool.h"

struct pair_measurement {
  bool found = false;           // false: too little to match
  int offset = 0;               // that puts the chosen depth on the screen plane
  int vertical = 0;             // rows the right view's content sits below the left's
  view_geometry geometry;       // the right view's, vertical shift to a fraction of a row
  view_geometry left_geometry;  // the left view's, where both are corrected: turn, keystone
  size_t matches = 0;   // the matches the geometry agrees with; if not found, those there were
  double residual = 0;  // their median vertical distance from it, in rows
  double nearest = 0, farthest = 0;  // disparities, in columns
  // The scene's depth edges and its lower part say the views were given
  // the wrong way round; the evidence itself.
  bool looks_swapped = false;
  depth_order_evidence order;
  int width = 0, height = 0;  // the views'
  // --match-colors: the curves that give the right view the left's colours.
  bool colours_fitted = false;
  colour_match colours;
  // --float-window: how many columns of the left view at the left edge,
  // and of the right view at the right edge, the scene in front of the
  // screen asks to be masked; 0 where the edge's scene is behind it.
  bool window_measured = false;
  int window_left = 0, window_right = 0;
  // A level picture's 90th percentile of the rows its matches keep apart,
  // and a full rectification's of the same matches (-1: not fitted).
  double level_residual_90 = -1, full_residual_90 = -1;
};

// What a pass finds besides the reduced copies: the geometry (--align,
// --measure), the colour match (--match-colors), whose samples are taken
// from where both views show the scene: between the disparities the
// geometry found, or without it the one at which the views agree best; and
// the floating window (--float-window), from the geometry's matches.
struct measure_wants {
  bool geometry = true;
  bool colours = false;
  // The floating window, judged against the screen at offset (given), or
  // at the offset found where offset_from_geometry.
  bool window = false;
  int offset = 0;
  bool offset_from_geometry = false;
  // Both views rectified as their epipolar geometry asks (--align=full),
  // not the left view's frame kept level.
  bool full = false;
};

// What a picture of the measurement is drawn from: the left view's reduced
// copy (at most 4 MiB) and the depth grid's matches (at most a few
// thousand), kept past the measuring when they are asked for; and the
// right view's copy, its levels matched to the left's (for --depth-scale's
// dense disparities).
struct measurement_sketch {
  pm_context* context = nullptr;
  uint8_t* left = nullptr;  // width x height samples
  uint8_t* right = nullptr;
  int width = 0, height = 0;
  int factor_x = 1, factor_y = 1;  // full-resolution pixels per sample
  drawn_match* matches = nullptr;
  size_t count = 0;
};

void free_sketch(measurement_sketch* sketch);

// A frame's reduced copies and profiles as they build up.
struct measuring_pass {
  pm_context* context = nullptr;
  int width = 0, height = 0, rows_seen = 0;
  unsigned maxval = 0;
  reduction r;
  int band = 1, profile_length = 0;
  uint64_t* left_columns = nullptr;  // sums of the rows of one box row, column by column
  uint64_t* right_columns = nullptr;
  uint8_t* left_reduced = nullptr;
  uint8_t* right_reduced = nullptr;
  int64_t* left_profile = nullptr;
  int64_t* right_profile = nullptr;
  measure_wants wants;
  colour_samples left_colours, right_colours;  // for wants.colours
};

// Gets the pass ready for a frame; allocates its buffers (at most two
// reduced copies of 4 MiB and two profiles of 2 MiB, and for the colours
// two grids of 1.5 MiB).
pm_status begin_measuring(pm_context* ctx, measuring_pass* pass, int width, int height,
                          unsigned maxval, const measure_wants& wants = {});

// Frees the pass's buffers (after a failure).
void release_measuring(measuring_pass* pass);

// Adds the next row of each view.
void measure_rows(measuring_pass* pass, const rgb_pixel* left, const rgb_pixel* right);

// After the frame's last row: the measurement, with the offset for target,
// its blocks matched on the pool's threads (or on this one if it is
// nullptr). Frees the pass's buffers, but for what sketch (if not nullptr)
// keeps.
pm_status finish_measuring(measuring_pass* pass, align_target target, worker_pool* pool,
                           measurement_sketch* sketch, pair_measurement* measured);

// Measures the frame begun in input, holding its rows (hold_pair_frame) so
// that the run then reads the frame again from memory: every frame of
// --align=each. Its blocks are matched on the pool's threads.
pm_status measure_held_frame(pair_input* input, align_target target, worker_pool* pool,
                             const measure_wants& wants, pair_measurement* measured);

// Measures the first frame of the source's inputs, opened and closed here.
pm_status measure_pair(pm_context* ctx, const pair_source& source, align_target target,
                       measurement_sketch* sketch, const measure_wants& wants,
                       pair_measurement* measured);
