// A vertical shift between the views: one view's rows are held back by a
// few rows in a ring, so that each output row pairs left row y with right
// row y + shift.
#pragma once

#include "corvane.h"

struct row_delay {
  pm_context* context = nullptr;
  int rows = 0;  // how many rows the held view lags: |shift|
  int width = 0;
  rgb_pixel* ring = nullptr;  // rows + 1 slots of width pixels
  long long pixel_capacity = 0;
  int pushed = 0;
  int taken = 0;  // rows handed out by take_delayed_row
};

// Gets the ring ready for a frame of the given width; allocates only when
// the frame needs more than any before (freeing the smaller ring). rows must
// be below the frame's height: a shift of the whole height or more leaves
// nothing for the views to share, and needs no delay.
pm_status reset_row_delay(pm_context* ctx, row_delay* delay, int rows, int width);

// Keeps a copy of row and returns the row pushed `rows` pushes before, or
// nullptr while there is none; it stays valid until the next push.
const rgb_pixel* push_delayed_row(row_delay* delay, const rgb_pixel* row);

// After the last push: the rows still held, oldest first, one a call;
// nullptr once all have been taken.
const rgb_pixel* take_delayed_row(row_delay* delay);

// Frees the ring.
void release_row_delay(row_delay* delay);

// The rows a vertical shift holds back are held at once: rows of row_bytes
// must fit the memory limit, as a picture decoded whole must, or they are
// refused, naming the shift.
pm_status check_held_rows(pm_context* ctx, int vertical, long long rows, size_t row_bytes);
