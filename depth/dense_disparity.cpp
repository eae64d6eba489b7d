#include "dense_disparity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "hole_runs.h"

namespace {

// A census code's 24 comparisons cost 0 to 24; where the right view has
// no content the cost says nothing either way.
constexpr uint8_t unknown_cost = 12;
// The penalties of a step of one column and of a larger jump between
// neighbours, on the census costs' scale: a step is a slanted surface, a
// jump a depth edge, which must be earned by several places' costs.
constexpr int step_penalty = 3;
constexpr int jump_penalty = 20;

struct volume {
  int width, height, count;  // count: the disparities tried
  uint8_t* cost;             // width x height x count
  uint16_t* sum;             // the same, summed over the directions
  uint8_t* previous;         // a row of one direction's path costs: width x count
  uint8_t* current;
  size_t at(int x, int y) const {
    return (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * count;
  }
};

uint32_t census_at(const uint8_t* v, int width, int height, int x, int y) {
  const uint8_t centre = v[static_cast<size_t>(y) * width + x];
  uint32_t code = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const int sx = std::clamp(x + dx, 0, width - 1), sy = std::clamp(y + dy, 0, height - 1);
      code = code << 1 | (v[static_cast<size_t>(sy) * width + sx] > centre ? 1u : 0u);
    }
  return code;
}

void fill_costs(const disparity_search& s, const uint8_t* left, const uint8_t* right,
                const uint8_t* right_valid, uint32_t* left_codes, uint32_t* right_codes,
                const volume& v) {
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      left_codes[x] = census_at(left, s.width, s.height, x, y);
      right_codes[x] = census_at(right, s.width, s.height, x, y);
    }
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < v.count; ++k) {
        const int rx = x - (s.low + k);
        const bool known =
            rx >= 0 && rx < s.width && right_valid[static_cast<size_t>(y) * s.width + rx] != 0;
        v.cost[v.at(x, y) + k] =
            known ? static_cast<uint8_t>(__builtin_popcount(left_codes[x] ^ right_codes[rx]))
                  : unknown_cost;
      }
  }
}

// One place's path costs from the place before it on the path (nullptr:
// the path starts here), added into the sum.
void path_step(const uint8_t* cost, const uint8_t* before, int count, uint8_t* out, uint16_t* sum) {
  if (before == nullptr) {
    for (int k = 0; k < count; ++k) {
      out[k] = cost[k];
      sum[k] = static_cast<uint16_t>(sum[k] + cost[k]);
    }
    return;
  }
  int least = 255;
  for (int k = 0; k < count; ++k) least = std::min<int>(least, before[k]);
  for (int k = 0; k < count; ++k) {
    int best = before[k];
    if (k > 0) best = std::min(best, before[k - 1] + step_penalty);
    if (k + 1 < count) best = std::min(best, before[k + 1] + step_penalty);
    best = std::min(best, least + jump_penalty);
    const int value = cost[k] + best - least;  // at most 24 + jump_penalty
    out[k] = static_cast<uint8_t>(value);
    sum[k] = static_cast<uint16_t>(sum[k] + value);
  }
}

// The paths along each row, left to right and right to left.
void aggregate_rows(const volume& v) {
  for (int y = 0; y < v.height; ++y)
    for (const int direction : {1, -1}) {
      const int first = direction > 0 ? 0 : v.width - 1;
      const uint8_t* before = nullptr;
      for (int x = first; x >= 0 && x < v.width; x += direction) {
        uint8_t* out = v.previous + static_cast<size_t>(x) * v.count;
        path_step(v.cost + v.at(x, y), before, v.count, out, v.sum + v.at(x, y));
        before = out;
      }
    }
}

// The paths that come from the row before (down, and down to either side)
// or from the row after (up, and up to either side): row by row, each
// direction's costs of the row before kept.
void aggregate_across_rows(const volume& v, int step_x, int step_y) {
  const int first_row = step_y > 0 ? 0 : v.height - 1;
  const size_t row_room = static_cast<size_t>(v.width) * v.count;
  for (int y = first_row; y >= 0 && y < v.height; y += step_y) {
    const bool first = y == first_row;
    for (int x = 0; x < v.width; ++x) {
      const int from = x - step_x;
      const uint8_t* before = first || from < 0 || from >= v.width
                                  ? nullptr
                                  : v.previous + static_cast<size_t>(from) * v.count;
      path_step(v.cost + v.at(x, y), before, v.count, v.current + static_cast<size_t>(x) * v.count,
                v.sum + v.at(x, y));
    }
    std::memcpy(v.previous, v.current, row_room);
  }
}

// The cheapest disparity of a place, to a fraction by the parabola through
// its two neighbours' sums.
float cheapest(const uint16_t* sum, int count, int low) {
  int best = 0;
  for (int k = 1; k < count; ++k)
    if (sum[k] < sum[best]) best = k;
  double fraction = 0;
  if (best > 0 && best + 1 < count) {
    const double a = sum[best - 1], b = sum[best], c = sum[best + 1];
    const double curve = a - 2 * b + c;
    if (curve > 0) fraction = 0.5 * (a - c) / curve;
  }
  return static_cast<float>(low + best + fraction);
}

// The right view's own cheapest disparity at column rx, from the same sums.
int right_cheapest(const volume& v, int rx, int y, int low) {
  int best = -1;
  unsigned best_sum = 0;
  for (int k = 0; k < v.count; ++k) {
    const int x = rx + low + k;
    if (x < 0 || x >= v.width) continue;
    const unsigned s = v.sum[v.at(x, y) + k];
    if (best < 0 || s < best_sum) {
      best = k;
      best_sum = s;
    }
  }
  return best < 0 ? 0 : low + best;
}

constexpr float inconsistent = -1e9f;

// Each run of inconsistent places in a row takes the farther (smaller) of
// the disparities on either side of it.
void fill_from_the_background(float* row, int width) {
  for_each_hole_run(row, width, inconsistent, [&](int x, int end, int from) {
    std::fill(row + x, row + end, from >= 0 ? row[from] : 0.0f);
  });
}

void median_3x3(const float* in, int width, int height, float* out) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::array<float, 9> around{};
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          around[n++] = in[static_cast<size_t>(std::clamp(y + dy, 0, height - 1)) * width +
                           std::clamp(x + dx, 0, width - 1)];
      std::nth_element(around.begin(), around.begin() + 4, around.end());
      out[static_cast<size_t>(y) * width + x] = around[4];
    }
}

}  // namespace

size_t dense_disparity_room(const disparity_search& s) {
  const size_t places = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  const size_t count = static_cast<size_t>(s.high - s.low + 1);
  const size_t row = static_cast<size_t>(s.width) * count;
  return places * count * 3 + 2 * row + 2 * static_cast<size_t>(s.width) * sizeof(uint32_t) +
         places * sizeof(float) + 16;
}

double dense_disparity(const disparity_search& s, const uint8_t* left, const uint8_t* right,
                       const uint8_t* right_valid, unsigned char* room, float* out) {
  const int count = s.high - s.low + 1;
  const size_t places = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  const size_t cells = places * static_cast<size_t>(count);
  const size_t row = static_cast<size_t>(s.width) * count;
  volume v{s.width, s.height, count, nullptr, nullptr, nullptr, nullptr};
  // The sums first: they want two-byte alignment.
  v.sum = reinterpret_cast<uint16_t*>(room);
  v.cost = room + 2 * cells;
  v.previous = v.cost + cells;
  v.current = v.previous + row;
  auto* left_codes = reinterpret_cast<uint32_t*>(
      room + ((3 * cells + 2 * row + alignof(uint32_t) - 1) & ~(alignof(uint32_t) - 1)));
  uint32_t* right_codes = left_codes + s.width;
  auto* scratch = reinterpret_cast<float*>(right_codes + s.width);
  std::memset(v.sum, 0, 2 * cells);
  fill_costs(s, left, right, right_valid, left_codes, right_codes, v);
  aggregate_rows(v);
  for (const int step_x : {-1, 0, 1}) {
    aggregate_across_rows(v, step_x, 1);
    aggregate_across_rows(v, step_x, -1);
  }
  size_t consistent = 0;
  for (int y = 0; y < s.height; ++y) {
    float* disparities = scratch + static_cast<size_t>(y) * s.width;
    for (int x = 0; x < s.width; ++x) {
      const float d = cheapest(v.sum + v.at(x, y), count, s.low);
      const long rx = std::lround(x - d);
      const bool agrees = rx >= 0 && rx < s.width &&
                          std::abs(right_cheapest(v, static_cast<int>(rx), y, s.low) - d) <= 1.0f;
      disparities[x] = agrees ? d : inconsistent;
      consistent += agrees;
    }
    fill_from_the_background(disparities, s.width);
  }
  median_3x3(scratch, s.width, s.height, out);
  return places > 0 ? static_cast<double>(consistent) / static_cast<double>(places) : 0;
}
