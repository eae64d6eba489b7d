#include "view_likeness.h"

#include <algorithm>
#include <cmath>

namespace {

// The most cells a grid is shifted by to find its best agreement: near a
// fifth of the width across (more than a viewable disparity), one down.
constexpr int column_shift = 3;
constexpr int row_shift = 1;

template <typename sample_t>
void add_row(view_likeness* l, int view, int y, const sample_t* row, int step) {
  double* cells =
      l->grid[view][static_cast<int>(static_cast<int64_t>(y) * likeness_cells / l->height)];
  for (int cell = 0; cell < likeness_cells; ++cell) {
    const int from = static_cast<int>(static_cast<int64_t>(cell) * l->width / likeness_cells);
    const int to = static_cast<int>(static_cast<int64_t>(cell + 1) * l->width / likeness_cells);
    double sum = 0;
    for (int x = from; x < to; ++x) sum += static_cast<double>(row[x * step]);
    cells[cell] += sum;
  }
}

// Pearson's correlation of the grids, the right one shifted by (dx, dy)
// cells, over the cells both cover.
double correlation(const view_likeness& l, int dx, int dy) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = 0; y < likeness_cells; ++y)
    for (int x = 0; x < likeness_cells; ++x) {
      const int u = x + dx, v = y + dy;
      if (u < 0 || u >= likeness_cells || v < 0 || v >= likeness_cells) continue;
      const double a = l.grid[0][y][x], b = l.grid[1][v][u];
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
      ++n;
    }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  // A flat view (a picture of one colour) tells nothing: alike.
  if (va <= 1e-9 * (saa + 1) || vb <= 1e-9 * (sbb + 1)) return 1;
  return (sab - sa * sb / n) / std::sqrt(va * vb);
}

}  // namespace

void begin_likeness(view_likeness* l, int width, int height) {
  *l = view_likeness{};
  l->gathering = width >= likeness_cells && height >= likeness_cells;
  l->width = width;
  l->height = height;
}

void add_likeness_rows(view_likeness* l, int y, const unsigned char* left,
                       const unsigned char* right) {
  if (!l->gathering || y < 0 || y >= l->height) return;
  // The green sample stands for the brightness.
  add_row(l, 0, y, left + 1, 3);
  add_row(l, 1, y, right + 1, 3);
}

void add_likeness_rows(view_likeness* l, int y, const rgb_pixel* left, const rgb_pixel* right) {
  if (!l->gathering || y < 0 || y >= l->height) return;
  static_assert(sizeof(rgb_pixel) == 3 * sizeof(left->g));
  add_row(l, 0, y, &left->g, 3);
  add_row(l, 1, y, &right->g, 3);
}

double views_likeness(const view_likeness& l) {
  if (!l.gathering) return 1;
  double best = -1;
  for (int dy = -row_shift; dy <= row_shift; ++dy)
    for (int dx = -column_shift; dx <= column_shift; ++dx)
      best = std::max(best, correlation(l, dx, dy));
  return best;
}
