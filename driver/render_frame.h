// One frame of the anaglyph, from the pair's rows to the output's: the
// original composition, the mixing loop with the views shifted by whole
// columns and rows, or the mixing loop with the right view corrected by a
// view geometry. The corrected path makes a batch of output rows at a time
// on the worker threads, each row on its own, and writes them in order, so
// the output is the same for any number of threads; the others make each
// row on the run's own thread as they read it.
#pragma once

#include "colour_methods.h"
#include "corrected_pair.h"
#include "corvane.h"
#include "mix.h"
#include "pair_input.h"
#include "row_delay.h"
#include "view_geometry.h"
#include "worker_pool.h"

// How one frame is made; run.cpp decides it from the options, the
// measurement and the frame's size.
struct frame_plan {
  int offset = 0;
  int vertical = 0;  // whole rows, when the right view is not corrected
  bool crop = false;
  bool original = false;   // the original composition (offset 0..width, nothing else)
  bool corrected = false;  // the right view resampled by geometry
  view_geometry geometry;
  view_placement placement{};
  int out_width = 0, out_height = 0;
  int first_row = 0;  // of the corrected views, where a crop starts
};

// The most output rows made at once.
constexpr int batch_rows = 32;

// One thread's rows: the views' rows it works on, made grey or corrected.
struct thread_rows {
  uint32_t* left_luma = nullptr;
  uint32_t* right_luma = nullptr;
  rgb_pixel* left_grey = nullptr;
  rgb_pixel* right_grey = nullptr;
  rgb_pixel* left = nullptr;  // a corrected pair's rows
  rgb_pixel* right = nullptr;
};

// What stays the same for every frame of the run, and what its frames reuse.
struct renderer {
  mix_matrix matrix{};
  bool left_grey = false, right_grey = false;  // views made brightness before mixing
  int threads_wanted = 1;                      // for the mixing paths
  worker_pool* pool = nullptr;                 // or none: every row on this thread
  int capacity = 0;                            // the width the rows below have room for
  thread_rows* threads = nullptr;              // one for each worker
  rgb_pixel* out[batch_rows] = {};             // a batch's output rows
  row_delay delay;
  corrected_pair corrected;
};

// Allocates what the frame needs, before its header is written, so that a
// run that fails there leaves standard output empty.
void prepare_frame(renderer* r, const frame_plan& plan, const pair_input& input);

// Writes the frame's rows (its header is written already).
void render_frame(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out);
