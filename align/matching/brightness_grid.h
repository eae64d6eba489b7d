// A picture's brightness on a coarse grid, gathered row by row, and how
// alike two grids are: whether two views show one scene (the layout read
// right), or two frames one shot (no cut between them).
#pragma once

#include <cstdint>

#include "corvane.h"

constexpr int grid_cells = 16;

struct brightness_grid {
  int width = 0, height = 0;
  double cells[grid_cells][grid_cells] = {};  // [row][column]
};

// Starts a grid for pictures width x height.
void begin_grid(brightness_grid* g, int width, int height);

// Row y: 8-bit packed pixels, or pixels of any maxval (the green sample
// stands for the brightness).
void add_grid_row(brightness_grid* g, int y, const unsigned char* row);
void add_grid_row(brightness_grid* g, int y, const rgb_pixel* row);

// How alike two grids are, from -1 to 1: their correlation at the best of
// shifts of up to shift_x and shift_y cells; 1 where one is flat (a
// picture of one colour tells nothing).
double grids_alike(const brightness_grid& a, const brightness_grid& b, int shift_x, int shift_y);
