#include "corners.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The moments are summed over a (2 window_radius + 1) square.
constexpr int window_radius = 3;
constexpr int window_edge = 2 * window_radius + 1;
// A place needs at least this much detail in its weaker direction (the
// mean squared gradient, in levels a sample, squared): two levels.
constexpr double weakest_detail = 4.0;

// The moments of a window's gradients, in units of a quarter level squared:
// a gradient is half the difference of the samples either side, so its
// products are quarters, and integer sums of their numerators are exact.
struct moments {
  int32_t xx, xy, yy;
};

// The smaller eigenvalue of the moment matrix, per sample of the window.
double weaker_detail(const moments& m) {
  const double xx = m.xx / 4.0, xy = m.xy / 4.0, yy = m.yy / 4.0;
  constexpr double samples = window_edge * window_edge;
  const double trace = xx + yy, det = xx * yy - xy * xy;
  return (trace - std::sqrt(std::max(0.0, trace * trace - 4 * det))) / 2 / samples;
}

}  // namespace

size_t corner_capacity(const grey_view& view, int cell) {
  if (cell <= 0) return 0;
  return static_cast<size_t>(view.width / cell + 1) * static_cast<size_t>(view.height / cell + 1);
}

namespace {

struct corners_work {
  const grey_view* view;
  int cell, edge, cells_across, cell_rows;
  int rows_a_task;
  corner_place* places;  // one for each cell, {-1, -1} where it has none
};

// A row of cells: each cell's place, into the cell's own slot.
void best_corners_of_cell_row(const corners_work& w, int cell_row) {
  const grey_view& view = *w.view;
  const int cell = w.cell, edge = w.edge, cy = cell_row * cell;
  // A cell's window columns' moments, summed down the window: each place's
  // moments are then the sum of its window's seven columns.
  constexpr int most_columns = corner_cell_limit + 2 * window_radius;
  int32_t column_xx[most_columns], column_xy[most_columns], column_yy[most_columns];
  for (int k = 0; k < w.cells_across; ++k) {
    const int cx = k * cell;
    double best = weakest_detail;
    corner_place place{-1, -1};
    // Every second sample of a cell is looked at: the block matched there
    // covers its neighbours anyway.
    const int x_first = std::max(cx, edge), x_end = std::min(cx + cell, view.width - edge);
    for (int y = std::max(cy, edge); x_first < x_end && y < std::min(cy + cell, view.height - edge);
         y += 2) {
      const int first_column = x_first - window_radius;
      const int columns = x_end - 1 + window_radius - first_column + 1;
      std::fill(column_xx, column_xx + columns, 0);
      std::fill(column_xy, column_xy + columns, 0);
      std::fill(column_yy, column_yy + columns, 0);
      for (int j = y - window_radius; j <= y + window_radius; ++j) {
        const uint8_t* row = view.samples + static_cast<size_t>(j) * view.width + first_column;
        const uint8_t* above = row - view.width;
        const uint8_t* below = row + view.width;
        for (int c = 0; c < columns; ++c) {
          const int32_t gx = row[c + 1] - row[c - 1];
          const int32_t gy = below[c] - above[c];
          column_xx[c] += gx * gx;
          column_xy[c] += gx * gy;
          column_yy[c] += gy * gy;
        }
      }
      for (int x = x_first; x < x_end; x += 2) {
        moments m{0, 0, 0};
        for (int c = x - window_radius - first_column; c <= x + window_radius - first_column; ++c) {
          m.xx += column_xx[c];
          m.xy += column_xy[c];
          m.yy += column_yy[c];
        }
        const double detail = weaker_detail(m);
        if (detail > best) {
          best = detail;
          place = {x, y};
        }
      }
    }
    w.places[static_cast<size_t>(cell_row) * w.cells_across + k] = place;
  }
}

// Task k: rows of cells from k rows_a_task on.
void best_corners_of_cell_rows(void* context, int task, int worker) {
  (void)worker;
  const corners_work& w = *static_cast<const corners_work*>(context);
  const int first = task * w.rows_a_task;
  for (int row = first; row < std::min(w.cell_rows, first + w.rows_a_task); ++row)
    best_corners_of_cell_row(w, row);
}

// Enough tasks to share among threads, few enough to hand out cheaply.
constexpr int most_corner_tasks = 1024;

}  // namespace

size_t best_corners(const grey_view& view, int cell, int margin, corner_place* places,
                    const task_runner* runner) {
  if (cell <= 0 || cell > corner_cell_limit || view.width < cell || view.height < cell) return 0;
  corners_work work{};
  work.view = &view;
  work.cell = cell;
  // Room for the moments' window and its gradients, besides the margin.
  work.edge = std::max(margin, window_radius + 1);
  work.cells_across = view.width / cell;
  work.cell_rows = view.height / cell;
  work.rows_a_task = (work.cell_rows - 1) / most_corner_tasks + 1;
  work.places = places;
  const int tasks = (work.cell_rows - 1) / work.rows_a_task + 1;
  run_all(runner, tasks, best_corners_of_cell_rows, &work);
  // The cells' places in order, those that have one.
  size_t found = 0;
  const size_t cells = static_cast<size_t>(work.cell_rows) * static_cast<size_t>(work.cells_across);
  for (size_t k = 0; k < cells; ++k)
    if (places[k].x >= 0) places[found++] = places[k];
  return found;
}
