#include "match_2d.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "corners.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The best cost must be below this share of the best one more than one
// sample away.
constexpr double uniqueness_ratio = 0.85;
// Blocks with less detail than this (mean absolute step between
// neighbouring samples, in 1/64 of a level) are flat and not matched.
constexpr uint32_t texture_threshold = 64 / 4;

constexpr uint32_t no_cost = std::numeric_limits<uint32_t>::max();

constexpr int block_samples = block_edge * block_edge;

uint32_t block_sad(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
#if defined(__SSE2__)
  static_assert(block_edge == 8, "the vector path reads rows of eight samples");
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < block_edge; ++y) {
    const __m128i ra = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * a_stride));
    const __m128i rb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * b_stride));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(ra, rb));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
#else
  uint32_t sum = 0;
  for (int y = 0; y < block_edge; ++y)
    for (int x = 0; x < block_edge; ++x)
      sum += static_cast<uint32_t>(std::abs(a[y * a_stride + x] - b[y * b_stride + x]));
  return sum;
#endif
}

// A block's sum and sum of squares, for its correlation with others.
struct block_moments {
  int64_t sum, squares;
};

block_moments moments_of(const uint8_t* a, int stride) {
  int64_t sum = 0, squares = 0;
  for (int y = 0; y < block_edge; ++y)
    for (int x = 0; x < block_edge; ++x) {
      const int v = a[y * stride + x];
      sum += v;
      squares += v * v;
    }
  return {sum, squares};
}

// The sums of b, of b squared and of a times b over the block.
void block_products(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int64_t* sum_b,
                    int64_t* squares_b, int64_t* products) {
#if defined(__SSE2__)
  static_assert(block_edge == 8, "the vector path reads rows of eight samples");
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero, squares = zero, cross = zero;
  for (int y = 0; y < block_edge; ++y) {
    const __m128i ra = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * a_stride)), zero);
    const __m128i rb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * b_stride));
    const __m128i rb = _mm_unpacklo_epi8(rb8, zero);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(rb8, zero));
    squares = _mm_add_epi32(squares, _mm_madd_epi16(rb, rb));
    cross = _mm_add_epi32(cross, _mm_madd_epi16(ra, rb));
  }
  // Four 32-bit lanes each: at most 8 x 2 x 255^2, well inside.
  alignas(16) int32_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), squares);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), cross);
  *sum_b = _mm_cvtsi128_si32(sums);
  *squares_b = int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  *products = int64_t{lanes[4]} + lanes[5] + lanes[6] + lanes[7];
#else
  int64_t s = 0, q = 0, p = 0;
  for (int y = 0; y < block_edge; ++y)
    for (int x = 0; x < block_edge; ++x) {
      const int va = a[y * a_stride + x], vb = b[y * b_stride + x];
      s += vb, q += vb * vb, p += va * vb;
    }
  *sum_b = s, *squares_b = q, *products = p;
#endif
}

// How unlike two blocks are: 1 less their zero-mean normalised correlation,
// in units of 2^-20. A block brighter, darker or of other contrast than its
// match (another exposure, another camera) correlates with it as well; a
// flat block correlates with nothing.
constexpr double cost_unit = 1 << 20;

uint32_t block_cost(const block_moments& a_moments, const uint8_t* a, int a_stride,
                    const uint8_t* b, int b_stride) {
  int64_t sum_b, squares_b, products;
  block_products(a, a_stride, b, b_stride, &sum_b, &squares_b, &products);
  const int64_t n = block_samples;
  const int64_t spread_a = n * a_moments.squares - a_moments.sum * a_moments.sum;
  const int64_t spread_b = n * squares_b - sum_b * sum_b;
  if (spread_a <= 0 || spread_b <= 0) return no_cost - 1;
  const double correlation =
      static_cast<double>(n * products - a_moments.sum * sum_b) /
      std::sqrt(static_cast<double>(spread_a) * static_cast<double>(spread_b));
  return static_cast<uint32_t>((1 - correlation) * cost_unit + 0.5);
}

bool block_inside(const grey_view& v, int x, int y) {
  return x >= 0 && y >= 0 && x + block_edge <= v.width && y + block_edge <= v.height;
}

struct window {
  int x0, y0;         // the first candidate's top-left sample
  int columns, rows;  // candidates: x0 + i, y0 + j
  // Along a line only: for column i, the row nearest line_y0 + line_slope
  // * i (a window's own rows), and no other.
  bool on_line = false;
  double line_y0 = 0, line_slope = 0;
  int line_row(int i) const { return static_cast<int>(std::lround(line_y0 + line_slope * i)); }
};

struct best_place {
  bool unique = false;
  int x = 0, y = 0;
  float dx = 0, dy = 0;  // the best place between samples, from the costs around it
};

// Where a parabola through three costs, one sample apart, is lowest, from
// the middle one: within half a sample either way.
float parabola_minimum(uint32_t before, uint32_t at, uint32_t after) {
  if (before == no_cost || after == no_cost || before >= no_cost - 1 || after >= no_cost - 1)
    return 0;
  const double curvature = static_cast<double>(before) + after - 2.0 * at;
  if (!(curvature > 0)) return 0;
  const double offset = (static_cast<double>(before) - after) / (2 * curvature);
  return static_cast<float>(std::clamp(offset, -0.5, 0.5));
}

// The best place of the block at (x, y) of `from` among the window's
// candidates in `to`, and whether it is unique.
best_place search(const grey_view& from, int x, int y, const grey_view& to, const window& w,
                  bool by_correlation, uint32_t* costs) {
  best_place result;
  const uint8_t* block = from.samples + static_cast<size_t>(y) * from.width + x;
  const block_moments moments =
      by_correlation ? moments_of(block, from.width) : block_moments{0, 0};
  const auto cost_of = [&](int i, int j) {
    const int tx = w.x0 + i, ty = w.y0 + j;
    if (!block_inside(to, tx, ty)) return no_cost;
    const uint8_t* candidate = to.samples + static_cast<size_t>(ty) * to.width + tx;
    return by_correlation ? block_cost(moments, block, from.width, candidate, to.width)
                          : block_sad(block, from.width, candidate, to.width);
  };
  uint32_t best = no_cost;
  int best_i = 0, best_j = 0;
  if (w.on_line) std::fill(costs, costs + static_cast<size_t>(w.rows) * w.columns, no_cost);
  for (int j = 0; j < w.rows; ++j) {
    for (int i = 0; i < w.columns; ++i) {
      if (w.on_line && w.line_row(i) != j) continue;
      const uint32_t cost = cost_of(i, j);
      costs[j * w.columns + i] = cost;
      if (cost < best) {
        best = cost;
        best_i = i;
        best_j = j;
      }
    }
  }
  if (best == no_cost) return result;
  // The neighbours across, for the place between samples, where the line
  // stepped to another row there.
  if (w.on_line)
    for (const int i : {best_i - 1, best_i + 1})
      if (i >= 0 && i < w.columns && costs[best_j * w.columns + i] == no_cost)
        costs[best_j * w.columns + i] = cost_of(i, best_j);
  uint32_t second = no_cost;
  for (int j = 0; j < w.rows; ++j)
    for (int i = 0; i < w.columns; ++i)
      if (std::abs(i - best_i) > 1 || std::abs(j - best_j) > 1)
        second = std::min(second, costs[j * w.columns + i]);
  result.unique = second != no_cost && static_cast<double>(best) < uniqueness_ratio * second;
  result.x = w.x0 + best_i;
  result.y = w.y0 + best_j;
  const auto cost_at = [&](int i, int j) {
    return i >= 0 && j >= 0 && i < w.columns && j < w.rows ? costs[j * w.columns + i] : no_cost;
  };
  result.dx = parabola_minimum(cost_at(best_i - 1, best_j), best, cost_at(best_i + 1, best_j));
  result.dy = parabola_minimum(cost_at(best_i, best_j - 1), best, cost_at(best_i, best_j + 1));
  return result;
}

// The guided disparity for a block centred at (x, y): the median of the
// cells around it that hold one, nearest ring first.
bool guided_disparity(const disparity_guide& g, double x, double y, double* disparity) {
  // A guide of cells narrower than a sample (a picture of a few pixels)
  // says nothing; and a block far outside the cells has no neighbours.
  if (!(g.cell >= 1)) return false;
  const double fx = x / g.cell, fy = y / g.cell;
  if (!(fx > -3 && fy > -3 && fx < g.columns + 3 && fy < g.rows + 3)) return false;
  const int cx = static_cast<int>(fx), cy = static_cast<int>(fy);
  float found[25];
  for (int ring = 1; ring <= 2; ++ring) {
    int n = 0;
    for (int j = cy - ring; j <= cy + ring; ++j)
      for (int i = cx - ring; i <= cx + ring; ++i)
        if (i >= 0 && j >= 0 && i < g.columns && j < g.rows) {
          const float d = g.disparity[static_cast<size_t>(j) * g.columns + i];
          if (!std::isnan(d)) found[n++] = d;
        }
    if (n > 0) {
      std::nth_element(found, found + n / 2, found + n);
      *disparity = found[n / 2];
      return true;
    }
  }
  return false;
}

}  // namespace

bool block_is_textured(const grey_view& v, int x, int y, bool both_ways) {
  // A block with an edge in one direction only cannot be placed along the
  // edge.
  const uint8_t* a = v.samples + static_cast<size_t>(y) * v.width + x;
  uint32_t across = 0, down = 0;
  for (int r = 0; r < block_edge; ++r)
    for (int c = 0; c + 1 < block_edge; ++c) {
      across += static_cast<uint32_t>(std::abs(a[r * v.width + c + 1] - a[r * v.width + c]));
      down += static_cast<uint32_t>(std::abs(a[c * v.width + r + v.width] - a[c * v.width + r]));
    }
  const uint32_t detail = both_ways ? std::min(across, down) : across;
  return detail * 64 / (block_edge * (block_edge - 1)) >= texture_threshold;
}

size_t block_match_capacity(const grey_view& left, const block_search& search) {
  if (search.places != nullptr) return search.place_count;
  if (left.width < block_edge || left.height < block_edge || search.step <= 0) return 0;
  const size_t columns = static_cast<size_t>((left.width - block_edge) / search.step + 1);
  const size_t rows = static_cast<size_t>((left.height - block_edge) / search.step + 1);
  return std::min(columns * rows, search.block_budget);
}

namespace {

// Blocks are searched in rounds of this many, spread over the runner's
// workers, and their outcomes gathered in order.
constexpr int round_blocks = 512;

enum class outcome : uint8_t { not_tried, no_match, matched };

struct blocks_round {
  const grey_view* left;
  const grey_view* right;
  const block_search* search;
  uint32_t* costs;  // cost_room values for each worker
  // The grid: its candidates run along rows of grid_across, stride apart.
  int grid_across, column_stride, row_stride;
  int first;  // the round's first candidate
  outcome outcomes[round_blocks];
  block_match matches[round_blocks];
};

// Whether a place lies within a few views' sizes of the view: beyond, a
// window's edges would not fit an int, and nothing there can match.
bool within_reach(point p, const grey_view& view) {
  const double reach = 4.0 * (static_cast<double>(view.width) + view.height) + 64;
  return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= reach &&
         std::fabs(p.y) <= reach;
}

// Tries the block at (x, y); true when it matched, with the match in *out.
bool try_block(const grey_view& left, const grey_view& right, const block_search& s, int x, int y,
               uint32_t* costs, block_match* out) {
  const point centre{x + (block_edge - 1) / 2.0, y + (block_edge - 1) / 2.0};
  // Where the content lies at the window's middle disparity; the window
  // runs along the disparities from there.
  double guided = 0;
  const bool with_guide =
      s.guide != nullptr && guided_disparity(*s.guide, centre.x, centre.y, &guided);
  const double low =
      with_guide ? std::max<double>(s.disparity_low, guided - s.guide->reach) : s.disparity_low;
  const double high =
      with_guide ? std::min<double>(s.disparity_high, guided + s.guide->reach) : s.disparity_high;
  if (low > high) return false;
  // The window: the segment the disparities trace (slanted when the
  // right view is turned), and rows_reach rows around it.
  const point framed = apply(s.left_to_frame, centre);
  const point nearest = apply(s.prediction, point{framed.x - high, framed.y});
  const point farthest = apply(s.prediction, point{framed.x - low, framed.y});
  // A prediction of nonsense (a degenerate map) puts the window far outside
  // the view, or nowhere: there is nothing to match there.
  if (!within_reach(nearest, right) || !within_reach(farthest, right)) return false;
  constexpr double corner = (block_edge - 1) / 2.0;
  const int x0 = static_cast<int>(std::floor(std::min(nearest.x, farthest.x) - corner));
  const int x1 = static_cast<int>(std::ceil(std::max(nearest.x, farthest.x) - corner));
  const int y0 =
      static_cast<int>(std::floor(std::min(nearest.y, farthest.y) - corner)) - s.rows_reach;
  const int y1 =
      static_cast<int>(std::ceil(std::max(nearest.y, farthest.y) - corner)) + s.rows_reach;
  window forward{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  if (static_cast<size_t>(forward.columns + 2) * static_cast<size_t>(forward.rows + 2) >
      s.cost_room)
    return false;
  // Along the rows only, the candidates are the samples on the predicted
  // row itself, not the rectangle around it that a turned view's slanted row
  // spans: a tenth of the work at a degree of turn on a wide picture.
  const bool on_line = s.along_rows && s.rows_reach == 0;
  if (on_line) {
    const double xa = nearest.x - corner, ya = nearest.y - corner;
    const double xb = farthest.x - corner, yb = farthest.y - corner;
    forward.on_line = true;
    forward.line_slope = xb != xa ? (yb - ya) / (xb - xa) : 0;
    forward.line_y0 = ya + (x0 - xa) * forward.line_slope - y0;
  }
  const best_place there = search(left, x, y, right, forward, s.by_correlation, costs);
  if (!there.unique) return false;
  // Back in the left view over the same disparities, from the right
  // block: the content of a repeating pattern is found twice there too.
  const int rows_half = (forward.rows + 1) / 2;
  window back{there.x + static_cast<int>(std::floor(low)) - 1, y - rows_half - 1,
              static_cast<int>(std::ceil(high) - std::floor(low)) + 3, 2 * rows_half + 3};
  if (on_line) {
    // Along the left view's own row through the block: a row of the
    // corrected frame, as the left view lies in it.
    const homography frame_to_left = inverse(s.left_to_frame);
    const point a = apply(frame_to_left, point{framed.x - 64, framed.y});
    const point b = apply(frame_to_left, point{framed.x + 64, framed.y});
    back.on_line = true;
    back.line_slope = b.x != a.x ? (b.y - a.y) / (b.x - a.x) : 0;
    back.line_y0 = y + (back.x0 - x) * back.line_slope - back.y0;
  }
  const best_place home = search(right, there.x, there.y, left, back, s.by_correlation, costs);
  if (!home.unique || std::abs(home.x - x) > 1 || std::abs(home.y - y) > 1) return false;
  *out = {x, y, there.x, there.y, there.dx, s.rows_reach > 0 ? there.dy : 0.0f};
  return true;
}

// One candidate of the round: a place's block, or the grid's, if it is
// inside and textured (else it is not tried).
void try_candidate(void* context, int index, int worker) {
  auto* r = static_cast<blocks_round*>(context);
  const block_search& s = *r->search;
  const int candidate = r->first + index;
  int x, y;
  bool tried;
  if (s.places != nullptr) {
    x = s.places[candidate].x - block_edge / 2;
    y = s.places[candidate].y - block_edge / 2;
    tried = block_inside(*r->left, x, y);
  } else {
    x = candidate % r->grid_across * r->column_stride * s.step;
    y = candidate / r->grid_across * r->row_stride * s.step;
    tried = block_is_textured(*r->left, x, y, !s.along_rows);
  }
  r->outcomes[index] = outcome::not_tried;
  if (!tried) return;
  uint32_t* costs = r->costs + static_cast<size_t>(worker) * s.cost_room;
  r->outcomes[index] = try_block(*r->left, *r->right, s, x, y, costs, &r->matches[index])
                           ? outcome::matched
                           : outcome::no_match;
}

}  // namespace

size_t match_blocks_2d(const grey_view& left, const grey_view& right, const block_search& s,
                       block_match* out, size_t* tried, uint32_t* costs, const task_runner* runner,
                       int* spacing) {
  *tried = 0;
  const size_t capacity = block_match_capacity(left, s);
  if (capacity == 0) return 0;
  blocks_round round;
  blocks_round* r = &round;
  r->left = &left;
  r->right = &right;
  r->search = &s;
  r->costs = costs;
  size_t candidates = s.place_count;
  if (s.places == nullptr) {
    // Whole rows and columns of the grid are left out, evenly, to keep to
    // the budget.
    const int grid_columns = (left.width - block_edge) / s.step + 1;
    const int grid_rows = (left.height - block_edge) / s.step + 1;
    const double thinning =
        std::sqrt(static_cast<double>(grid_columns) * grid_rows / static_cast<double>(capacity));
    r->column_stride = std::max(1, static_cast<int>(std::ceil(thinning)));
    r->row_stride = std::max(
        1, static_cast<int>(std::ceil(static_cast<double>(grid_columns) / r->column_stride *
                                      grid_rows / static_cast<double>(capacity))));
    r->grid_across = (grid_columns - 1) / r->column_stride + 1;
    if (spacing != nullptr) {
      spacing[0] = r->column_stride * s.step;
      spacing[1] = r->row_stride * s.step;
    }
    candidates = static_cast<size_t>(r->grid_across) *
                 static_cast<size_t>((grid_rows - 1) / r->row_stride + 1);
  }
  // The outcomes in order, as one thread trying one block after another
  // would have them: the grid stops once it has its budget's matches.
  size_t found = 0;
  for (size_t first = 0; first < candidates; first += round_blocks) {
    if (s.places == nullptr && found >= capacity) break;
    r->first = static_cast<int>(first);
    const int count = static_cast<int>(std::min<size_t>(round_blocks, candidates - first));
    run_all(runner, count, try_candidate, r);
    for (int i = 0; i < count; ++i) {
      if (s.places == nullptr && found >= capacity) break;
      if (r->outcomes[i] == outcome::not_tried) continue;
      ++*tried;
      if (r->outcomes[i] == outcome::matched) out[found++] = r->matches[i];
    }
  }
  return found;
}
