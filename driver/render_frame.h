// One frame of the anaglyph, from the pair's rows to the output's: the
// original composition, the mixing loop with the views shifted by whole
// columns and rows, or the mixing loop with the right view corrected by a
// view geometry. Where the work pays for threads (a resampled right view,
// the colour-science methods), a batch of output rows is made at a time on
// the worker threads, each row on its own, and written in order, so the
// output is the same for any number of threads; otherwise each row is made
// on the run's own thread as it is read.
#pragma once

#include <functional>

#include "colour_anaglyph.h"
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
  unsigned char* left_packed_grey = nullptr;  // packed rows made grey
  unsigned char* right_packed_grey = nullptr;
  unsigned char* right_corrected = nullptr;  // a corrected 8-bit pair's right row, packed
};

// What stays the same for every frame of the run, and what its frames reuse.
// A batch of output rows whose views' rows are copies (the input's and the
// delay's rows are reused as reading goes on): two of them, one gathered
// while the workers make the other.
struct copied_batch {
  rgb_pixel* left[batch_rows] = {};
  rgb_pixel* right[batch_rows] = {};
  rgb_pixel* out[batch_rows] = {};
  bool has_right[batch_rows] = {};
  int count = 0;
};

// The same for 8-bit rows read packed (three bytes a pixel): where each
// output row's view rows are, in the ring of rows read (below).
struct packed_batch {
  const unsigned char* left[batch_rows] = {};
  const unsigned char* right[batch_rows] = {};  // nullptr: the right view is not there
  unsigned char* out[batch_rows] = {};
  int count = 0;
};

// The last rows read packed, both views of each in one room: as many as a
// vertical shift holds back, plus two batches.
struct packed_rooms {
  unsigned char* rooms = nullptr;        // rows * 6 * width bytes
  const unsigned char** left = nullptr;  // each room's views, as read
  const unsigned char** right = nullptr;
  int rows = 0;
  size_t room_bytes = 0;
};

struct renderer {
  mix_matrix matrix{};
  bool left_grey = false, right_grey = false;  // views made brightness before mixing
  // A colour-science method instead of the mixing loop, and its tables for
  // the frame's maxval.
  bool colour_science = false;
  colour_method colour{};
  unsigned tables_maxval = 0;
  float* decode_table = nullptr;
  double* threshold_table = nullptr;
  uint16_t* bin_table = nullptr;
  int threads_wanted = 1;           // for the mixing paths
  worker_pool* pool = nullptr;      // or none: every row on this thread
  int capacity = 0;                 // the width the rows below have room for
  thread_rows* threads = nullptr;   // one for each worker
  rgb_pixel* out[batch_rows] = {};  // a batch's output rows
  copied_batch copies[2];           // the batches for the workers (above)
  packed_batch packed[2];
  packed_rooms ring;
  row_delay delay;
  corrected_pair corrected;
  // A corrected 8-bit pair's output rows: a batch's, and with workers the
  // one before it, written while the workers make the next.
  unsigned char* corrected_out[2][batch_rows] = {};
  int corrected_out_width = 0;
};

// The views' rows of each output row of a frame whose views are shifted by
// whole columns and rows, in order: output row y takes left row y and right
// row y + vertical (the view whose rows are needed later is held back);
// right is nullptr where the right view reaches no part of the row.
void shifted_rows(renderer* r, const frame_plan& plan, pair_input* input,
                  const std::function<void(const rgb_pixel*, const rgb_pixel*)>& each);

// Allocates what the frame needs, before its header is written, so that a
// run that fails there leaves standard output empty.
void prepare_frame(renderer* r, const frame_plan& plan, const pair_input& input);

// Writes the frame's rows (its header is written already).
void render_frame(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out);
