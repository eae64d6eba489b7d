#include "view_likeness.h"

// The most cells the grids are shifted by to find their best agreement:
// near a fifth of the width across (more than a viewable disparity), one
// down.
constexpr int column_shift = 3;
constexpr int row_shift = 1;

void begin_likeness(view_likeness* l, int width, int height) {
  l->gathering = width >= grid_cells && height >= grid_cells;
  for (brightness_grid& g : l->views) begin_grid(&g, width, height);
}

void add_likeness_rows(view_likeness* l, int y, const unsigned char* left,
                       const unsigned char* right) {
  if (!l->gathering) return;
  add_grid_row(&l->views[0], y, left);
  add_grid_row(&l->views[1], y, right);
}

void add_likeness_rows(view_likeness* l, int y, const rgb_pixel* left, const rgb_pixel* right) {
  if (!l->gathering) return;
  add_grid_row(&l->views[0], y, left);
  add_grid_row(&l->views[1], y, right);
}

double views_likeness(const view_likeness& l) {
  if (!l.gathering) return 1;
  return grids_alike(l.views[0], l.views[1], column_shift, row_shift);
}
