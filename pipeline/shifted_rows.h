// The views' rows of each output row of a frame whose views are shifted by
// whole columns and rows, one output row at a time: output row y takes left
// row y and right row y + vertical, and the view whose rows are needed later
// is held back in a row delay. With a crop only the rows both views reach
// are given.
#pragma once

#include "corvane.h"
#include "pair_input.h"
#include "row_delay.h"

struct shifted_rows {
  int vertical = 0;
  bool crop = false;
  bool views_meet = true;  // shifted by the whole height, no row of one meets the other's
  int rows = 0, read = 0;  // the frame's view rows, and how many were read
  row_delay delay;
};

// Gets ready for a frame: the delay's rows are allocated here (refused
// above the library's memory limit), before the frame's header is written.
pm_status begin_shifted_rows(shifted_rows* s, int vertical, bool crop, const pair_input& input);

// The next output row's view rows, valid until the next call; right is
// nullptr where the right view reaches no part of the row. *more is false
// after the last output row (every view row was read by then).
pm_status next_shifted_rows(shifted_rows* s, pair_input* input, const rgb_pixel** left,
                            const rgb_pixel** right, bool* more);

// Frees the delay's rows.
void release_shifted_rows(shifted_rows* s);
