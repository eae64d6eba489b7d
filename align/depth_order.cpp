#include "depth_order.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "resample.h"

namespace {

// Blocks of 7x7 samples give each sample its disparity.
constexpr int block_reach = 3;
// A sample outside a view costs as much as the largest difference.
constexpr int outside_cost = 255;
// A run of steady disparity: this many samples at least, within a sample
// of its first one.
constexpr int shortest_run = 3;
// A step between runs: at least this many samples of disparity, and no
// more samples between the runs than the step and this many.
constexpr int smallest_step = 3;
constexpr int gap_beyond_step = 8;
// An edge worth following: its gradient (of the smoothed view, sixteen
// times its levels, across two samples) at least this.
constexpr int weakest_edge = 192;
// An edge's profile, 3 samples by 7 rows, found in the other view with at
// most this much of its own gradient left over, and the one disparity
// leaving this many times less than the other.
constexpr double loosest_profile = 0.5;
constexpr double clearer_by = 1.5;
// The evidence that counts: this many edges, and the share of them that
// one side must own beyond the other's.
constexpr size_t fewest_edges = 40;
constexpr double clear_share = 0.2, some_share = 0.1;
// The frame's lower part counts against a swap unless rows and disparities
// rise together by no more than this, and for it below the negative.
constexpr double lower_nearer_allowance = 0.1, lower_farther = -0.3;

// Rows y0 to y1 of the horizontal gradient of the view smoothed by [1 2 1]
// both ways: sixteen times its levels, across two samples; zero at the
// border.
void gradient_rows(const uint8_t* s, int width, int height, int16_t* out, int y0, int y1) {
  std::fill(out + static_cast<size_t>(y0) * width, out + static_cast<size_t>(y1) * width,
            int16_t{0});
  auto smoothed = [&](int x, int y) {
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) *
               s[static_cast<size_t>(y + dy) * width + (x + dx)];
    return sum;
  };
  for (int y = std::max(1, y0); y < std::min(y1, height - 1); ++y)
    for (int x = 2; x + 2 < width; ++x)
      out[static_cast<size_t>(y) * width + x] =
          static_cast<int16_t>(smoothed(x + 1, y) - smoothed(x - 1, y));
}

struct order_task {
  grey_view left, right;
  homography left_map, right_map;
  int width, height, low, high;
  const depth_order_room* room;
  int workers;
  int rows_each;
};

int difference(const depth_order_room& r, size_t left_at, size_t right_at) {
  if (!r.left_inside[left_at] || !r.right_inside[right_at]) return outside_cost;
  return std::abs(static_cast<int>(r.left[left_at]) - static_cast<int>(r.right[right_at]));
}

// Every disparity for a band of rows: the 7x7 block cost of each left
// sample against the right sample that many columns to its left, by a
// sum down the columns slid along the rows; each sample keeps its
// cheapest, the left's and the right's apart.
void match_band(const order_task& t, int y0, int y1, int worker) {
  const depth_order_room& r = *t.room;
  const int w = t.width;
  uint32_t* columns = r.column_sums + static_cast<size_t>(worker) * w;
  for (int y = y0; y < y1; ++y) {
    std::fill(r.left_cost + static_cast<size_t>(y) * w,
              r.left_cost + static_cast<size_t>(y + 1) * w, UINT16_MAX);
    std::fill(r.right_cost + static_cast<size_t>(y) * w,
              r.right_cost + static_cast<size_t>(y + 1) * w, UINT16_MAX);
  }
  const int first = std::max(y0, block_reach), last = std::min(y1, t.height - block_reach);
  if (first >= last) return;
  for (int d = t.low; d <= t.high; ++d) {
    // Left columns whose right partner lies in the view.
    const int x_low = std::max(0, d), x_high = std::min(w, w + d);
    if (x_high - x_low < 2 * block_reach + 1) continue;
    auto add_row = [&](int y, int sign) {
      const size_t row = static_cast<size_t>(y) * w;
      for (int x = x_low; x < x_high; ++x)
        columns[x] += static_cast<uint32_t>(sign * difference(r, row + x, row + x - d));
    };
    std::fill(columns, columns + w, 0u);
    for (int y = first - block_reach; y <= first + block_reach; ++y) add_row(y, 1);
    for (int y = first; y < last; ++y) {
      if (y > first) {
        add_row(y + block_reach, 1);
        add_row(y - block_reach - 1, -1);
      }
      const size_t row = static_cast<size_t>(y) * w;
      uint32_t sum = 0;
      for (int x = x_low; x < x_low + 2 * block_reach; ++x) sum += columns[x];
      for (int x = x_low + block_reach; x + block_reach < x_high; ++x) {
        sum += columns[x + block_reach];
        const uint16_t cost = static_cast<uint16_t>(sum);
        if (cost < r.left_cost[row + x]) {
          r.left_cost[row + x] = cost;
          r.left_disparity[row + x] = static_cast<int16_t>(d);
        }
        if (cost < r.right_cost[row + x - d]) {
          r.right_cost[row + x - d] = cost;
          r.right_disparity[row + x - d] = static_cast<int16_t>(d);
        }
        sum -= columns[x - block_reach];
      }
    }
  }
}

// A sample's disparity holds where the right sample it names names it
// back, within a sample, and both blocks lay wholly in the frame.
void mark_consistent(const order_task& t, int y) {
  const depth_order_room& r = *t.room;
  const int w = t.width;
  const size_t row = static_cast<size_t>(y) * w;
  for (int x = 0; x < w; ++x) {
    r.consistent[row + x] = 0;
    if (y < block_reach || y + block_reach >= t.height || r.left_cost[row + x] == UINT16_MAX)
      continue;
    const int xr = x - r.left_disparity[row + x];
    if (xr < 0 || xr >= w || r.right_cost[row + xr] == UINT16_MAX) continue;
    if (std::abs(r.right_disparity[row + xr] - r.left_disparity[row + x]) <= 1)
      r.consistent[row + x] = 1;
  }
}

// How much of an edge profile's gradient is left over when it is laid on
// the right view at disparity d (or a sample either side of it).
double profile_error(const depth_order_room& r, int w, int y, int p, int d) {
  double best = 1e300;
  if (p - 1 < 0 || p + 1 > w - 1) return best;
  for (int t = -1; t <= 1; ++t) {
    const int q = p - d + t;
    if (q - 1 < 0 || q + 1 > w - 1) continue;
    double left = 0, apart = 0;
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const size_t row = static_cast<size_t>(y + dy) * w;
        const int a = r.left_gradient[row + p + dx], b = r.right_gradient[row + q + dx];
        left += std::abs(a);
        apart += std::abs(a - b);
      }
    best = std::min(best, apart / (left + 1e-3));
  }
  return best;
}

// Row y's steady runs, each step between two of them voted on by the edge
// between, and the row's share of the row-disparity correlation.
void read_row(const order_task& t, int y) {
  const depth_order_room& r = *t.room;
  const int w = t.width;
  const size_t row = static_cast<size_t>(y) * w;
  double* sums = r.row_sums + static_cast<size_t>(y) * 6;
  size_t* votes = r.row_votes + static_cast<size_t>(y) * 2;
  std::fill(sums, sums + 6, 0.0);
  votes[0] = votes[1] = 0;
  for (int x = 0; x < w; ++x) {
    if (!r.consistent[row + x]) continue;
    const double d = r.left_disparity[row + x];
    sums[0] += 1;
    sums[1] += y;
    sums[2] += d;
    sums[3] += static_cast<double>(y) * y;
    sums[4] += d * d;
    sums[5] += y * d;
  }
  if (y < 4 || y + 4 >= t.height) return;
  bool have_previous = false;
  int previous_end = 0, previous_d = 0;
  int x = 0;
  while (x < w) {
    if (!r.consistent[row + x]) {
      ++x;
      continue;
    }
    const int start = x;
    const int d0 = r.left_disparity[row + start];
    int counts[3] = {0, 0, 0};
    while (x < w && r.consistent[row + x] && std::abs(r.left_disparity[row + x] - d0) <= 1) {
      ++counts[r.left_disparity[row + x] - d0 + 1];
      ++x;
    }
    const int end = x - 1, length = x - start;
    if (length < shortest_run) continue;
    // The run's median disparity, its lower middle.
    const int middle = (length - 1) / 2;
    const int d = middle < counts[0] ? d0 - 1 : middle < counts[0] + counts[1] ? d0 : d0 + 1;
    if (have_previous) {
      const int step = std::abs(d - previous_d);
      if (step >= smallest_step && start - previous_end <= step + gap_beyond_step) {
        // The strongest edge between the runs, reaching a sample into each.
        const int from = std::max(0, previous_end - 1), to = std::min(w - 1, start + 1);
        int p = from;
        for (int k = from; k <= to; ++k)
          if (std::abs(r.left_gradient[row + k]) > std::abs(r.left_gradient[row + p])) p = k;
        if (std::abs(r.left_gradient[row + p]) >= weakest_edge) {
          const double with_previous = profile_error(r, w, y, p, previous_d);
          const double with_this = profile_error(r, w, y, p, d);
          const double larger = d > previous_d ? with_this : with_previous;
          const double smaller = d > previous_d ? with_previous : with_this;
          if (std::min(larger, smaller) <= loosest_profile) {
            if (larger * clearer_by < smaller) ++votes[0];
            if (smaller * clearer_by < larger) ++votes[1];
          }
        }
      }
    }
    have_previous = true;
    previous_end = end;
    previous_d = d;
  }
}

void correct_task(void* context, int index, int) {
  const order_task& t = *static_cast<order_task*>(context);
  const int y0 = index * t.rows_each, y1 = std::min(t.height, y0 + t.rows_each);
  correct_grey_rows(t.left, t.left_map, t.room->left, t.room->left_inside, y0, y1);
  correct_grey_rows(t.right, t.right_map, t.room->right, t.room->right_inside, y0, y1);
}

void gradient_task(void* context, int index, int) {
  const order_task& t = *static_cast<order_task*>(context);
  const int y0 = index * t.rows_each, y1 = std::min(t.height, y0 + t.rows_each);
  gradient_rows(t.room->left, t.width, t.height, t.room->left_gradient, y0, y1);
  gradient_rows(t.room->right, t.width, t.height, t.room->right_gradient, y0, y1);
}

void match_task(void* context, int index, int worker) {
  const order_task& t = *static_cast<order_task*>(context);
  const int y0 = index * t.rows_each, y1 = std::min(t.height, y0 + t.rows_each);
  // A band's blocks reach rows beyond it only to read them.
  match_band(t, y0, y1, worker);
}

void read_task(void* context, int index, int) {
  const order_task& t = *static_cast<order_task*>(context);
  const int y0 = index * t.rows_each, y1 = std::min(t.height, y0 + t.rows_each);
  for (int y = y0; y < y1; ++y) mark_consistent(t, y);
}

void vote_task(void* context, int index, int) {
  const order_task& t = *static_cast<order_task*>(context);
  const int y0 = index * t.rows_each, y1 = std::min(t.height, y0 + t.rows_each);
  for (int y = y0; y < y1; ++y) read_row(t, y);
}

}  // namespace

frame_size depth_order_size(int width, int height) {
  if (width <= 500) return {width, height};
  return {width / 2, height / 2};
}

depth_order_evidence read_depth_order(grey_view left, grey_view right, const homography& left_map,
                                      const homography& right_map, int disparity_low,
                                      int disparity_high, const depth_order_room& room,
                                      const task_runner* runner) {
  depth_order_evidence evidence;
  const int w = left.width, h = left.height;
  if (w < 4 * block_reach + 2 || h < 4 * block_reach + 2 || disparity_low > disparity_high)
    return evidence;
  const int bands = std::min(h, 64);
  order_task task{left,
                  right,
                  left_map,
                  right_map,
                  w,
                  h,
                  std::max(disparity_low, -w / 2),
                  std::min(disparity_high, w / 2),
                  &room,
                  workers_of(runner),
                  (h + bands - 1) / bands};
  const int count = (h + task.rows_each - 1) / task.rows_each;
  run_all(runner, count, correct_task, &task);
  run_all(runner, count, gradient_task, &task);
  run_all(runner, count, match_task, &task);
  run_all(runner, count, read_task, &task);
  run_all(runner, count, vote_task, &task);
  double sums[6] = {0, 0, 0, 0, 0, 0};
  for (int y = 0; y < h; ++y) {
    for (int k = 0; k < 6; ++k) sums[k] += room.row_sums[static_cast<size_t>(y) * 6 + k];
    evidence.edges_larger_in_front += room.row_votes[static_cast<size_t>(y) * 2];
    evidence.edges_smaller_in_front += room.row_votes[static_cast<size_t>(y) * 2 + 1];
  }
  const double n = sums[0];
  if (n > 10) {
    const double cov = sums[5] / n - (sums[1] / n) * (sums[2] / n);
    const double var_y = sums[3] / n - (sums[1] / n) * (sums[1] / n);
    const double var_d = sums[4] / n - (sums[2] / n) * (sums[2] / n);
    if (var_y > 0 && var_d > 0) evidence.lower_nearer = cov / std::sqrt(var_y * var_d);
  }
  return evidence;
}

bool looks_swapped(const depth_order_evidence& e) {
  const size_t edges = e.edges_larger_in_front + e.edges_smaller_in_front;
  if (edges < fewest_edges) return false;
  const double share = (static_cast<double>(e.edges_smaller_in_front) -
                        static_cast<double>(e.edges_larger_in_front)) /
                       static_cast<double>(edges);
  return (share >= clear_share && e.lower_nearer <= lower_nearer_allowance) ||
         (share >= some_share && e.lower_nearer <= lower_farther);
}
