/*
 * Sums green samples into coarse cells and compares two such grids by correlation over a range of
 * shifts. A grid must be begun before its rows are added, since that clears the cells and sets the
 * size by which rows and columns find their cell. Sums serve as well as means, because correlation
 * ignores a common scale.
 */
#include "brightness_grid.h"

#include <algorithm>
#include <cmath>

namespace {

template <typename sample_t>
void add_row(brightness_grid* g, int y, const sample_t* row, int step) {
  if (y < 0 || y >= g->height || g->width < grid_cells || g->height < grid_cells) return;
  double* cells = g->cells[static_cast<int>(static_cast<int64_t>(y) * grid_cells / g->height)];
  for (int cell = 0; cell < grid_cells; ++cell) {
    // One cell's end is the next one's start, so each column counts once: at width 100, cell 1
    // takes columns 6 to 11.
    const int from = static_cast<int>(static_cast<int64_t>(cell) * g->width / grid_cells);
    const int to = static_cast<int>(static_cast<int64_t>(cell + 1) * g->width / grid_cells);
    double sum = 0;
    for (int x = from; x < to; ++x) sum += static_cast<double>(row[x * step]);
    cells[cell] += sum;
  }
}

// Pearson's correlation of the grids, b shifted by (dx, dy) cells, over
// the cells both cover.
double correlation(const brightness_grid& g, const brightness_grid& h, int dx, int dy) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = 0; y < grid_cells; ++y)
    for (int x = 0; x < grid_cells; ++x) {
      const int u = x + dx, v = y + dy;
      if (u < 0 || u >= grid_cells || v < 0 || v >= grid_cells) continue;
      const double a = g.cells[y][x], b = h.cells[v][u];
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
      ++n;
    }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  // The bound grows with the squares, so that rounding left over from a flat overlap is not taken
  // for variation and divided by.
  if (va <= 1e-9 * (saa + 1) || vb <= 1e-9 * (sbb + 1)) return 1;
  return (sab - sa * sb / n) / std::sqrt(va * vb);
}

}  // namespace

void begin_grid(brightness_grid* g, int width, int height) {
  *g = brightness_grid{};
  g->width = width;
  g->height = height;
}

void add_grid_row(brightness_grid* g, int y, const unsigned char* row) {
  add_row(g, y, row + 1, 3);
}

void add_grid_row(brightness_grid* g, int y, const rgb_pixel* row) {
  // A step of three samples reaches the next pixel's green only if the pixel has no padding.
  static_assert(sizeof(rgb_pixel) == 3 * sizeof(row->g));
  add_row(g, y, &row->g, 3);
}

double grids_alike(const brightness_grid& a, const brightness_grid& b, int shift_x, int shift_y) {
  if (a.width < grid_cells || a.height < grid_cells) return 1;
  double best = -1;
  for (int dy = -shift_y; dy <= shift_y; ++dy)
    for (int dx = -shift_x; dx <= shift_x; ++dx) best = std::max(best, correlation(a, b, dx, dy));
  return best;
}
