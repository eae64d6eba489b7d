// What the renderer keeps from frame to frame: the run's mixing, the
// workers and each one's rows, the batches of output rows and the rings of
// view rows that its ways of making rows fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corrected_pair.h"
#include "corvane.h"
#include "row_mixing.h"
#include "shifted_rows.h"
#include "worker_pool.h"

// The most output rows made at once.
constexpr int batch_rows = 32;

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
  int first_row = 0;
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

// What stays the same for every frame of the run, and what its frames reuse.
struct renderer {
  pm_context* context = nullptr;
  mixing mix;
  // The linear-light tables for the frame's maxval.
  unsigned tables_maxval = 0;
  float* decode_table = nullptr;
  double* threshold_table = nullptr;
  uint16_t* bin_table = nullptr;
  uint8_t* packed_encoding = nullptr;  // --crosstalk's, at maxval 255
  worker_pool* pool = nullptr;         // or none: every row on this thread
  int capacity = 0;                    // the width the rows below have room for
  thread_rows* threads = nullptr;      // one for each worker
  rgb_pixel* out[batch_rows] = {};     // a batch's output rows
  copied_batch copies[2];              // the batches for the workers (above)
  packed_batch packed[2];
  packed_rooms ring;
  shifted_rows shifted;
  corrected_pair corrected;
  // A corrected 8-bit pair's output rows: a batch's, and with workers the
  // one before it, written while the workers make the next.
  unsigned char* corrected_out[2][batch_rows] = {};
  int corrected_out_width = 0;
};
