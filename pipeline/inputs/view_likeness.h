// Whether the two views of one packed picture show one scene: each view's
// brightness on a coarse grid, gathered as the first frame's rows are
// read, then compared. A side-by-side film read as top-bottom (or the other
// way round) gives "views" that are different parts of the picture; a true
// pair's agree, up to its disparity. Costs a pass of additions over the
// first frame's rows.
#pragma once

#include "brightness_grid.h"
#include "corvane.h"

struct view_likeness {
  bool gathering = false;
  brightness_grid views[2];
};

// Starts gathering a frame of views width x height.
void begin_likeness(view_likeness* l, int width, int height);

// Row y of each view: 8-bit packed pixels, or pixels of any maxval.
void add_likeness_rows(view_likeness* l, int y, const unsigned char* left,
                       const unsigned char* right);
void add_likeness_rows(view_likeness* l, int y, const rgb_pixel* left, const rgb_pixel* right);

// How alike the views are, from -1 to 1: their grids' correlation at the
// best of a few cells' shift (a pair's disparity, a vertical error); 1
// where nothing was gathered, or a view is flat.
double views_likeness(const view_likeness& l);
