// One output row mixed from the views' rows, as the run's method says:
// pixel rows (12 bytes a pixel) or packed 8-bit rows (3 bytes a pixel),
// each view made grey first where the method asks, through the integer
// mixing matrix or a linear-light method. Each worker thread has its own
// rows to make grey views in.
#pragma once

#include <cstdint>

#include "colour_anaglyph.h"
#include "corvane.h"
#include "crosstalk.h"
#include "mix.h"
#include "pair_input.h"

// What the run mixes with, chosen once from the command line.
struct mixing {
  mix_matrix matrix{};
  bool left_grey = false, right_grey = false;  // views made brightness before mixing
  // A linear-light method instead of the matrix; its tables follow each
  // frame's maxval.
  bool colour_science = false;
  colour_method colour{};
  // No mixing: each output row is both views' rows as placed, the left's
  // then the right's, each out_width pixels (--output-layout).
  bool pair_out = false;
  // --match-colors: the right view's samples through a table for each
  // channel (channel_tables.h) at maxval match_maxval, before anything else.
  const uint16_t* match_tables = nullptr;
  unsigned match_maxval = 0;
  // --crosstalk: each output row's ghosts cancelled, after mixing; its sRGB
  // tables follow each frame's maxval.
  bool cancels_crosstalk = false;
  crosstalk_cancel crosstalk{};
  // --float-window: the output columns at the left edge where the left view
  // is black, and at the right edge where the right view is.
  int window_left = 0, window_right = 0;
};

// Whether each pixel's mixing costs more than reading it (the linear-light
// methods, the ghost cancelling): such rows are made on the workers.
inline bool mixes_heavily(const mixing& m) { return m.colour_science || m.cancels_crosstalk; }

// One thread's rows: the views' rows it works on, made grey or corrected.
// Each is allocated only once a frame needs it.
struct thread_rows {
  int width = 0;  // the rows that are there have room for this many pixels
  uint32_t* left_luma = nullptr;
  uint32_t* right_luma = nullptr;
  rgb_pixel* left_grey = nullptr;
  rgb_pixel* right_grey = nullptr;
  rgb_pixel* left = nullptr;  // a corrected pair's rows
  rgb_pixel* right = nullptr;
  unsigned char* left_packed_grey = nullptr;  // packed rows made grey
  unsigned char* right_packed_grey = nullptr;
  unsigned char* left_corrected = nullptr;  // a corrected 8-bit pair's rows, packed
  unsigned char* right_corrected = nullptr;
  rgb_pixel* right_matched = nullptr;  // the right view's row, colours matched, windowed
  unsigned char* right_packed_matched = nullptr;
  rgb_pixel* left_windowed = nullptr;  // the left view's row, windowed
  unsigned char* left_packed_windowed = nullptr;
};

// Which of a thread's rows a frame's making needs.
struct row_needs {
  bool brightness = false;        // the views' brightness rows
  bool grey_pixels = false;       // the views made grey, as pixel rows
  bool grey_packed = false;       // and as packed rows
  bool corrected_pixels = false;  // a corrected pair's rows
  bool corrected_packed = false;
  bool matched_pixels = false;  // colours matched or a floating window's edge cut
  bool matched_packed = false;
};

// What mixing the views' rows as m says needs, for pixel rows or packed ones.
row_needs mixing_needs(const mixing& m, bool packed);

// Allocates what the thread's rows lack of needs, for views of width
// pixels (all of them anew where they are narrower); frees them all.
pm_status ensure_thread_rows(pm_context* ctx, thread_rows* t, int width, const row_needs& needs);
void free_thread_rows(pm_context* ctx, thread_rows* t);

// Mixes one output row of out_width pixels. right may be nullptr: a row
// that the right view does not reach, which is black there. A grey row (a
// PGM or PBM row) is its own brightness already.
void mix_pixel_row(const mixing& m, view_placement placement, int out_width,
                   const pair_input& input, thread_rows& t, const rgb_pixel* left,
                   const rgb_pixel* right, rgb_pixel* out);

// Mixes output columns first..first + count - 1 of one packed row, as
// above.
void mix_packed_columns(const mixing& m, view_placement placement, const pair_input& input,
                        thread_rows& t, const unsigned char* left, const unsigned char* right,
                        unsigned char* out, int out_width, int first, int count);
