// Where to match: in each cell of a grid, the sample whose neighbourhood has
// the most detail in its weaker direction (Shi and Tomasi's measure, the
// smaller eigenvalue of the gradients' 2 x 2 moment matrix), so that the
// block there can be placed both ways; a cell with no such place gives none.
#pragma once

#include <cstddef>

#include "grey_view.h"
#include "task_runner.h"

struct corner_place {
  int x, y;  // a sample of the view, the middle of its block
};

// How many places best_corners can give for a view and a cell size.
size_t corner_capacity(const grey_view& view, int cell);

// The largest cell best_corners takes: its sums need room on the stack.
constexpr int corner_cell_limit = 64;

// Fills places (room for corner_capacity) and returns how many; places
// keep a margin of margin samples from the view's edges. cell is 1 to
// corner_cell_limit; another gives no places.
// The cells are looked at by runner (or on this thread if it is nullptr),
// to the same places however it runs them.
size_t best_corners(const grey_view& view, int cell, int margin, corner_place* places,
                    const task_runner* runner);
