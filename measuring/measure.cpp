#include "measure.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "find_geometry.h"
#include "mix.h"
#include "pair_input.h"
#include "room_taker.h"
#include "status.h"
#include "vertical_shift.h"
#include "worker_pool.h"

namespace {

void free_all(pm_context* ctx, std::initializer_list<void*> buffers) {
  for (void* buffer : buffers) pm_freerows(ctx, buffer);
}

void run_on_pool(void* pool, int count, task_function task, void* context) {
  run_tasks(static_cast<worker_pool*>(pool), count, task, context);
}

// The search on the reduced copies, with its room allocated around it, on
// the pool's threads or on this one.
pm_status search_geometry(const measuring_pass& p, double shift_hint, worker_pool* pool,
                          measurement_sketch* sketch, std::vector<drawn_match>* kept,
                          geometry_measurement* found) {
  const task_runner runner{run_on_pool, pool, pool != nullptr ? worker_count(pool) : 1};
  const size_t workers = static_cast<size_t>(runner.workers);
  const geometry_workspace_sizes sizes = workspace_sizes_for(p.r.width, p.r.height);
  const auto matches = sizes.matches;
  room_taker taker(p.context);
  geometry_workspace room{taker.take<uint8_t>(sizes.coarse_samples),
                          taker.take<uint8_t>(sizes.coarse_samples),
                          taker.take<block_match>(matches),
                          taker.take<point_match>(matches),
                          taker.take<bool>(matches),
                          taker.take<float>(matches),
                          taker.take<double>(4 * matches),
                          taker.take<uint32_t>(sizes.costs * workers),
                          sizes.costs,
                          taker.take<float>(sizes.guide_cells),
                          taker.take<int>(sizes.guide_cells),
                          taker.take<corner_place>(sizes.corners),
                          taker.take<depth_sample>(matches),
                          taker.take<int>(sizes.guide_cells),
                          taker.take<int>(matches),
                          taker.take<int>(matches),
                          {},
                          nullptr};
  const size_t order_samples = static_cast<size_t>(sizes.order.width) * sizes.order.height;
  const size_t order_rows = static_cast<size_t>(sizes.order.height);
  room.order = {taker.take<uint8_t>(order_samples),
                taker.take<uint8_t>(order_samples),
                taker.take<uint8_t>(order_samples),
                taker.take<uint8_t>(order_samples),
                taker.take<uint8_t>(order_samples),
                taker.take<uint16_t>(order_samples),
                taker.take<uint16_t>(order_samples),
                taker.take<int16_t>(order_samples),
                taker.take<int16_t>(order_samples),
                taker.take<int16_t>(order_samples),
                taker.take<int16_t>(order_samples),
                taker.take<uint32_t>(static_cast<size_t>(sizes.order.width) * workers),
                taker.take<double>(order_rows * 6),
                taker.take<size_t>(order_rows * 2)};
  // The matches drawn outlive the search where a sketch keeps them.
  if (sketch != nullptr || kept != nullptr) {
    if (pm_allocrows(p.context, 2 * matches, &room.drawn) != pm_ok) return pm_no_memory;
  }
  if (taker.failed) {
    pm_freerows(p.context, room.drawn);
    return pm_no_memory;
  }
  const reduced_pair pair{{p.left_reduced, p.r.width, p.r.height},
                          {p.right_reduced, p.r.width, p.r.height},
                          p.r.factor_x,
                          p.r.factor_y,
                          {p.width, p.height}};
  *found =
      find_geometry(pair, {shift_hint, p.wants.full}, room, pool != nullptr ? &runner : nullptr);
  if (kept != nullptr) kept->assign(room.drawn, room.drawn + found->drawn);
  if (sketch != nullptr) {
    sketch->context = p.context;
    sketch->matches = room.drawn;
    sketch->count = found->drawn;
  } else {
    pm_freerows(p.context, room.drawn);
  }
  return pm_ok;
}

// The floating window's widths: at each edge, of the matches whose left
// image lies within an eighth of the width of it, those in front of the
// screen (a disparity a column or more above the offset's). Where they are
// a tenth of the edge's matches or more, and three at least, the window is
// as wide as the 80th percentile of their parallaxes (a few stray matches
// neither open it nor decide its width), at most a quarter of the width.
void measure_window(const std::vector<drawn_match>& matches, int width, int offset,
                    pair_measurement* result) {
  const view_placement placement = placement_for_offset(offset);
  const int band = std::max(1, width / 8);
  std::vector<float> left, right;
  size_t left_all = 0, right_all = 0;
  for (const drawn_match& m : matches) {
    if (!m.agrees) continue;
    const double column = m.left_x - placement.left_from;
    const bool at_left = column < band, at_right = column >= width - band;
    left_all += at_left ? 1 : 0;
    right_all += at_right ? 1 : 0;
    const float parallax = m.disparity - static_cast<float>(offset);
    if (parallax < 1) continue;
    if (at_left) left.push_back(parallax);
    if (at_right) right.push_back(parallax);
  }
  const auto width_of = [&](std::vector<float>& parallaxes, size_t all) {
    if (parallaxes.size() < 3 || 10 * parallaxes.size() < all) return 0;
    const size_t at = parallaxes.size() * 4 / 5;
    std::nth_element(parallaxes.begin(), parallaxes.begin() + at, parallaxes.end());
    return std::min(width / 4, static_cast<int>(std::ceil(parallaxes[at])));
  };
  result->window_measured = true;
  result->window_left = width_of(left, left_all);
  result->window_right = width_of(right, right_all);
}

// One view's row y: its brightness into columns (the view's sums of the
// rows of one box row, column by column), its sum into the view's profile,
// and a box row, once whole, into its reduced copy. The views' parts of the
// pass are apart, and so are box rows but for the profile, whose entries
// are added to atomically: each view, or each run of whole box rows, may
// be added on a thread of its own with columns of its own, to the same sums.
// A pixel's channel on 0..65535.
inline uint16_t sample_of(const rgb_pixel* row, int x, int channel, unsigned maxval) {
  const uint32_t v = channel == 0 ? row[x].r : channel == 1 ? row[x].g : row[x].b;
  return static_cast<uint16_t>((static_cast<uint64_t>(v) * 65535 + maxval / 2) / maxval);
}
inline uint16_t sample_of(const unsigned char* row, int x, int channel, unsigned maxval) {
  const uint32_t v = row[3 * static_cast<size_t>(x) + channel];
  return static_cast<uint16_t>((static_cast<uint64_t>(v) * 65535 + maxval / 2) / maxval);
}

// Row y's point samples into the view's colour grid, where y is one of its
// rows (each grid row is one view row's: threads never share one).
template <typename Pixel>
void add_colour_samples(measuring_pass* p, bool right, const Pixel* row, int y) {
  colour_samples& s = right ? p->right_colours : p->left_colours;
  if (s.rgb == nullptr || y % s.step_y != s.step_y / 2 || y / s.step_y >= s.height) return;
  uint16_t* out = s.rgb + static_cast<size_t>(y / s.step_y) * static_cast<size_t>(s.width) * 3;
  for (int i = 0; i < s.width; ++i)
    for (int channel = 0; channel < 3; ++channel)
      *out++ = sample_of(row, i * s.step_x + s.step_x / 2, channel, p->maxval);
}

template <typename Pixel>
void add_view_row(measuring_pass* p, bool right, const Pixel* row, int y, uint64_t* columns) {
  add_colour_samples(p, right, row, y);
  // Colours alone need no brightness copies.
  if (!p->wants.geometry) return;
  int64_t* profile = right ? p->right_profile : p->left_profile;
  uint8_t* reduced = right ? p->right_reduced : p->left_reduced;
  const uint64_t sum = add_to_reduced_row(row, p->width, columns);
  if (y / p->band < p->profile_length)
    std::atomic_ref<int64_t>(profile[y / p->band])
        .fetch_add(profile_entry(sum, p->width, p->maxval), std::memory_order_relaxed);
  // Rows below the last whole box are left out of the reduced copy.
  if (y % p->r.factor_y == p->r.factor_y - 1 && y / p->r.factor_y < p->r.height) {
    const size_t at = static_cast<size_t>(y / p->r.factor_y) * static_cast<size_t>(p->r.width);
    finish_reduced_row(columns, p->width, p->r, p->maxval, reduced + at);
  }
}

// The colour match from the pass's grids: left columns the right view
// also shows whatever the depth (disparity D puts left column x at right
// column x - D), less a margin of a twentieth of the width for what the
// measuring did not see, and rows clear of the vertical shift.
colour_match fit_colours(const measuring_pass& p, double nearest, double farthest,
                         double vertical) {
  const int low = static_cast<int>(std::floor(std::min(nearest, farthest)));
  const int high = static_cast<int>(std::ceil(std::max(nearest, farthest)));
  const int margin = p.width / 20 + 2;
  const int rows = static_cast<int>(std::ceil(std::abs(vertical))) + p.height / 50;
  const sample_window left = {std::max(0, high) + margin, std::min(p.width, p.width + low) - margin,
                              rows, p.height - rows};
  const sample_window right = {std::max(0, -low) + margin,
                               std::min(p.width, p.width - high) - margin, rows, p.height - rows};
  return fit_colour_match(p.left_colours, left, p.right_colours, right);
}

template <typename Pixel>
void add_view_row(measuring_pass* p, bool right, const Pixel* row, int y) {
  add_view_row(p, right, row, y, right ? p->right_columns : p->left_columns);
}

// Rows read by their place in both files, in pieces of whole box rows on
// the workers, each with its own rows and column sums.
struct pieces_work {
  measuring_pass* pass = nullptr;
  const pm_stream* left = nullptr;
  const pm_stream* right = nullptr;
  int piece_rows = 0, chunk_rows = 0;
  unsigned char** rows = nullptr;  // a worker's: chunk_rows packed rows of each view
  uint64_t** columns = nullptr;    // a worker's: width sums for each view
  std::atomic<bool> failed{false};
};

void measure_piece(void* context, int index, int worker) {
  auto* w = static_cast<pieces_work*>(context);
  measuring_pass* p = w->pass;
  const size_t width = static_cast<size_t>(p->width);
  unsigned char* left_rows = w->rows[worker];
  unsigned char* right_rows = left_rows + 3 * width * static_cast<size_t>(w->chunk_rows);
  uint64_t* left_columns = w->columns[worker];
  uint64_t* right_columns = left_columns + width;
  // A piece ends with whole box rows, but for the last one's rows below them.
  std::fill(left_columns, left_columns + 2 * width, 0);
  const int first = index * w->piece_rows, end = std::min(p->height, first + w->piece_rows);
  if (!p->wants.geometry) {
    // Colours alone: only the rows of the colour grids are read.
    const colour_samples& grid = p->left_colours;
    for (int y = first; y < end && !w->failed.load(std::memory_order_relaxed); ++y) {
      if (y % grid.step_y != grid.step_y / 2 || y / grid.step_y >= grid.height) continue;
      if (!ppm_readpackedrowsat(w->left, y, 1, left_rows) ||
          !ppm_readpackedrowsat(w->right, y, 1, right_rows)) {
        w->failed.store(true);
        return;
      }
      add_colour_samples(p, false, left_rows, y);
      add_colour_samples(p, true, right_rows, y);
    }
    return;
  }
  for (int y0 = first; y0 < end && !w->failed.load(std::memory_order_relaxed);
       y0 += w->chunk_rows) {
    const int count = std::min(w->chunk_rows, end - y0);
    if (!ppm_readpackedrowsat(w->left, y0, count, left_rows) ||
        !ppm_readpackedrowsat(w->right, y0, count, right_rows)) {
      w->failed.store(true);
      return;
    }
    for (int i = 0; i < count; ++i) {
      add_view_row(p, false, left_rows + 3 * width * static_cast<size_t>(i), y0 + i, left_columns);
      add_view_row(p, true, right_rows + 3 * width * static_cast<size_t>(i), y0 + i, right_columns);
    }
  }
}

// Reads as measure_piece does into 128 KiB or a row at once.
constexpr size_t piece_read_bytes = 131072;
// The most the workers' rows and sums may take together.
constexpr size_t pieces_room_limit = size_t{64} << 20;

// Both files measured by pieces on the pool's threads: false, with the pass
// begun anew and the streams as they were, if a row could not be read or
// the pieces' rows would take too much room.
bool measure_by_position(measuring_pass* pass, pair_input* input, worker_pool* pool) {
  pm_context* ctx = pass->context;
  const int threads = worker_count(pool);
  const size_t row_bytes = 3 * static_cast<size_t>(pass->width);
  // Each worker holds two rows at least: very wide pictures are read in
  // turn instead, on two threads.
  if ((2 * row_bytes + 2 * sizeof(uint64_t) * static_cast<size_t>(pass->width)) *
          static_cast<size_t>(threads) >
      pieces_room_limit)
    return false;
  pieces_work work;
  work.pass = pass;
  work.left = input->first;
  work.right = input->second;
  // About four pieces a thread, of whole box rows.
  const int box_rows = std::max(1, pass->r.height / (4 * threads));
  work.piece_rows = pass->r.height > 0 ? box_rows * pass->r.factor_y : pass->height;
  work.chunk_rows = static_cast<int>(
      std::clamp<size_t>(piece_read_bytes / row_bytes, 1, static_cast<size_t>(work.piece_rows)));
  const int pieces = (pass->height - 1) / work.piece_rows + 1;
  // Without the room, the rows are read in turn instead.
  room_taker taker(ctx);
  work.rows = taker.take<unsigned char*>(static_cast<size_t>(threads));
  work.columns = taker.take<uint64_t*>(static_cast<size_t>(threads));
  for (int k = 0; k < threads && !taker.failed; ++k) {
    work.rows[k] = taker.take<unsigned char>(2 * static_cast<size_t>(work.chunk_rows) * row_bytes);
    work.columns[k] = taker.take<uint64_t>(2 * static_cast<size_t>(pass->width));
  }
  if (taker.failed) {
    pm_clearfailure(ctx);
    return false;
  }
  run_tasks(pool, pieces, measure_piece, &work);
  taker.free_all();
  if (!work.failed.load()) return true;
  // The reduced copies' rows are all made again; the sums start again.
  std::fill(pass->left_profile, pass->left_profile + pass->profile_length, 0);
  std::fill(pass->right_profile, pass->right_profile + pass->profile_length, 0);
  return false;
}

// The right view of two 8-bit files, read and added on a thread of its own
// while the run's thread does the left one.
struct right_view_pass {
  measuring_pass* pass = nullptr;
  pm_stream* stream = nullptr;
  int width = 0, rows = 0;
  unsigned char* row = nullptr;
  std::atomic<int> last_row{INT_MAX};  // the left view failed there: read no further
  int failed_row = -1;
  pthread_t thread{};
};

void* add_right_view(void* context) {
  auto* v = static_cast<right_view_pass*>(context);
  for (int y = 0; y < v->rows && y <= v->last_row.load(); ++y) {
    if (ppm_readpackedrow(v->stream, v->row, v->width) != pm_ok) {
      v->failed_row = y;
      return nullptr;
    }
    add_view_row(v->pass, true, v->row, y);
  }
  return nullptr;
}

// Both files read at once; a fault is said as on one thread, where in each
// row the left view is read first.
pm_status measure_two_files(measuring_pass* pass, pair_input* input) {
  pm_context* ctx = pass->context;
  const int rows = pass->height;
  room_taker taker(ctx);
  unsigned char* left_row = taker.take<unsigned char>(3 * static_cast<size_t>(input->width));
  right_view_pass right;
  right.pass = pass;
  right.stream = input->second;
  right.width = input->input_width;
  right.rows = rows;
  right.row = taker.take<unsigned char>(3 * static_cast<size_t>(input->width));
  RETURN_IF_FAILED(taker.status());
  keep_view_failures(input, true);
  const int error = pm_startthread(&right.thread, add_right_view, &right);
  if (error != 0) {
    keep_view_failures(input, false);
    return pm_fail(ctx, pm_no_memory, "cannot start a thread to measure a view: %s",
                   std::strerror(error));
  }
  int left_failed = -1;
  for (int y = 0; y < rows; ++y) {
    if (ppm_readpackedrow(input->first, left_row, input->input_width) != pm_ok) {
      left_failed = y;
      right.last_row.store(y);
      break;
    }
    add_view_row(pass, false, left_row, y);
  }
  pthread_join(right.thread, nullptr);
  pm_status status = pm_ok;
  if (left_failed >= 0 && (right.failed_row < 0 || right.failed_row >= left_failed))
    status = pm_streamstatus(input->first);
  else if (right.failed_row >= 0)
    status = pm_streamstatus(input->second);
  keep_view_failures(input, false);
  return status;
}

}  // namespace

pm_status begin_measuring(pm_context* ctx, measuring_pass* p, int width, int height,
                          unsigned maxval, const measure_wants& wants) {
  *p = measuring_pass{};
  p->context = ctx;
  p->wants = wants;
  room_taker taker(ctx);
  if (wants.colours && maxval > 0) {
    for (colour_samples* s : {&p->left_colours, &p->right_colours}) {
      *s = plan_colour_samples(width, height);
      const size_t samples = static_cast<size_t>(s->width) * s->height * 3;
      s->rgb = taker.take<uint16_t>(samples);
      if (s->rgb != nullptr) std::fill(s->rgb, s->rgb + samples, 0);
    }
  }
  p->width = width;
  p->height = height;
  p->maxval = maxval;
  p->r = plan_reduction(width, height);
  p->band = profile_band(height);
  p->profile_length = height / p->band;
  const auto columns = static_cast<size_t>(width);
  const size_t reduced = static_cast<size_t>(p->r.height) * static_cast<size_t>(p->r.width);
  const auto profile = static_cast<size_t>(p->profile_length);
  p->left_columns = taker.take<uint64_t>(columns);
  p->right_columns = taker.take<uint64_t>(columns);
  p->left_reduced = taker.take<uint8_t>(reduced);
  p->right_reduced = taker.take<uint8_t>(reduced);
  p->left_profile = taker.take<int64_t>(profile);
  p->right_profile = taker.take<int64_t>(profile);
  if (taker.failed) {
    *p = measuring_pass{};
    return pm_no_memory;
  }
  taker.keep();
  std::fill(p->left_columns, p->left_columns + width, 0);
  std::fill(p->right_columns, p->right_columns + width, 0);
  std::fill(p->left_profile, p->left_profile + p->profile_length, 0);
  std::fill(p->right_profile, p->right_profile + p->profile_length, 0);
  return pm_ok;
}

void release_measuring(measuring_pass* p) {
  if (p->context == nullptr) return;
  free_all(p->context,
           {p->left_colours.rgb, p->right_colours.rgb, p->left_columns, p->right_columns,
            p->left_reduced, p->right_reduced, p->left_profile, p->right_profile});
  *p = measuring_pass{};
}

void measure_rows(measuring_pass* p, const rgb_pixel* left, const rgb_pixel* right) {
  const int y = p->rows_seen++;
  add_view_row(p, false, left, y);
  add_view_row(p, true, right, y);
}

void free_sketch(measurement_sketch* sketch) {
  if (sketch->context != nullptr)
    free_all(sketch->context, {sketch->left, sketch->right, sketch->matches});
  *sketch = measurement_sketch{};
}

pm_status finish_measuring(measuring_pass* p, align_target target, worker_pool* pool,
                           measurement_sketch* sketch, pair_measurement* measured) {
  pair_measurement& result = *measured;
  result = pair_measurement{};
  pm_context* ctx = p->context;
  // Vertically from the profiles, within an eighth of the height: where
  // the search in two dimensions starts.
  int64_t* profile_scratch = nullptr;
  if (pm_allocrows(ctx, profile_scratch_size(p->profile_length), &profile_scratch) != pm_ok) {
    release_measuring(p);
    return pm_no_memory;
  }
  const vertical_match vertical = match_profiles(
      p->left_profile, p->right_profile, p->profile_length, p->profile_length / 8, profile_scratch);
  pm_freerows(ctx, profile_scratch);
  const double shift_hint = vertical.found ? vertical.shift * p->band : 0;
  const size_t samples = static_cast<size_t>(p->r.width) * static_cast<size_t>(p->r.height);
  match_reduced_levels(p->left_reduced, p->right_reduced, samples);
  std::vector<drawn_match> matches;
  geometry_measurement g{};
  if (p->wants.geometry && p->width > 0 && p->height > 0) {
    const pm_status searched =
        search_geometry(*p, shift_hint, pool, sketch, p->wants.window ? &matches : nullptr, &g);
    if (searched != pm_ok) {
      release_measuring(p);
      return searched;
    }
  }
  if (p->wants.window && g.found) {
    const double chosen = target == align_target::near ? g.depth.near : g.depth.center;
    const int offset =
        p->wants.offset_from_geometry
            ? static_cast<int>(std::clamp<long>(std::lround(chosen), -p->width, p->width))
            : p->wants.offset;
    measure_window(matches, p->width, offset, &result);
  }
  if (p->wants.colours) {
    // The disparities the scene spans (or, unmeasured, the one at which
    // the views' columns agree best), and the rows the vertical shift moves.
    double nearest = dominant_disparity(p->left_colours, p->right_colours);
    double farthest = nearest, vertical_rows = 0;
    if (g.found) {
      nearest = g.depth.near;
      farthest = g.depth.far;
      vertical_rows = g.fit.geometry.shift_rows;
    }
    result.colours = fit_colours(*p, nearest, farthest, vertical_rows);
    result.colours_fitted = true;
  }
  if (sketch != nullptr) {
    // The left copy is the picture's ground: it is left as it was read.
    sketch->context = ctx;
    sketch->left = p->left_reduced;
    sketch->right = p->right_reduced;
    sketch->width = p->r.width;
    sketch->height = p->r.height;
    sketch->factor_x = p->r.factor_x;
    sketch->factor_y = p->r.factor_y;
    p->left_reduced = nullptr;
    p->right_reduced = nullptr;
  }
  const int width = p->width, height = p->height;
  release_measuring(p);
  if (!g.found) {
    result.matches = g.consistent;
    return pm_ok;
  }
  const double chosen = target == align_target::near ? g.depth.near : g.depth.center;
  result.found = true;
  result.offset = static_cast<int>(std::clamp<long>(std::lround(chosen), -width, width));
  result.geometry = g.fit.geometry;
  result.left_geometry = g.fit.left;
  result.vertical = static_cast<int>(std::lround(g.fit.geometry.shift_rows));
  result.matches = g.fit.inliers;
  result.residual = g.fit.median_residual;
  result.nearest = g.depth.near;
  result.farthest = g.depth.far;
  result.level_residual_90 = g.level_residual_90;
  result.full_residual_90 = g.full_residual_90;
  result.looks_swapped = looks_swapped(g.order);
  result.order = g.order;
  result.width = width;
  result.height = height;
  return pm_ok;
}

namespace {

void measure_one_row(void* pass, const rgb_pixel* left, const rgb_pixel* right) {
  measure_rows(static_cast<measuring_pass*>(pass), left, right);
}

}  // namespace

pm_status measure_held_frame(pair_input* input, align_target target, worker_pool* pool,
                             const measure_wants& wants, pair_measurement* measured) {
  measuring_pass pass;
  RETURN_IF_FAILED(begin_measuring(input->context, &pass, input->width, pair_view_rows(input),
                                   input->maxval, wants));
  const pm_status held = hold_pair_frame(input, measure_one_row, &pass);
  if (held != pm_ok) {
    release_measuring(&pass);
    return held;
  }
  return finish_measuring(&pass, target, pool, nullptr, measured);
}

namespace {

// The first frame's rows, each into the pass: by place on the workers, by
// both files at once, packed, or as pixel rows.
pm_status read_first_frame(measuring_pass* pass, pair_input* input, worker_pool* pool) {
  if (pass->height > 0 && reads_packed_rows(input)) {
    // 8-bit rows packed, as the files hold them.
    RETURN_IF_FAILED(begin_packed_rows(input));
    const bool two_files = input->layout == pair_layout::two_files && pool != nullptr;
    if (two_files && ppm_canreadrowsat(input->first) && ppm_canreadrowsat(input->second) &&
        measure_by_position(pass, input, pool))
      return pm_ok;  // every row is measured
    if (two_files) return measure_two_files(pass, input);
    unsigned char* room = nullptr;
    RETURN_IF_FAILED(pm_allocrows(input->context, packed_room_bytes(input), &room));
    pm_status status = pm_ok;
    for (int y = 0; y < pass->height && status == pm_ok; ++y) {
      const unsigned char* left;
      const unsigned char* right;
      status = read_packed_view_rows(input, room, &left, &right);
      if (status != pm_ok) break;
      add_view_row(pass, false, left, y);
      add_view_row(pass, true, right, y);
    }
    pm_freerows(input->context, room);
    return status;
  }
  for (int y = 0; y < pass->height; ++y) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    RETURN_IF_FAILED(read_view_rows(input, &left, &right));
    measure_rows(pass, left, right);
  }
  return pm_ok;
}

// The first frame of the source's inputs begun; for colours alone, JPEG
// views are read again at an eighth of their size, which libjpeg decodes
// several times faster (they look at coarse samples).
pm_status begin_first_frame(pm_context* ctx, const pair_source& source, const measure_wants& wants,
                            pair_input* input) {
  bool begun = false;
  RETURN_IF_FAILED(open_pair_source(ctx, input, source));
  RETURN_IF_FAILED(begin_pair_frame(input, 1, &begun));
  const bool jpeg_views = input->first_format == jpeg_format &&
                          (input->second == nullptr || input->second_format == jpeg_format);
  const bool both_opened =
      source.layout == pair_layout::two_files || source.layout == pair_layout::mpo;
  if (wants.geometry || !wants.colours || !jpeg_views || !both_opened || input->width < 512 ||
      source.open_stream != nullptr)
    return pm_ok;
  close_pair_input(input);
  RETURN_IF_FAILED(open_pair_source(ctx, input, source));
  pm_reducejpeg(input->first, 8);
  if (input->second != nullptr) pm_reducejpeg(input->second, 8);
  return begin_pair_frame(input, 1, &begun);
}

}  // namespace

pm_status measure_pair(pm_context* ctx, const pair_source& source, align_target target,
                       measurement_sketch* sketch, const measure_wants& wants,
                       pair_measurement* measured) {
  pair_input input;
  measuring_pass pass;
  worker_pool* pool = nullptr;
  // The workers read the files by pieces where they can, and match the
  // reduced copies' blocks.
  pm_status status = begin_first_frame(ctx, source, wants, &input);
  if (status == pm_ok)
    status = begin_measuring(ctx, &pass, input.width, pair_view_rows(&input), input.maxval, wants);
  if (status == pm_ok && pm_threads(ctx) > 1)
    status = start_worker_pool(ctx, pm_threads(ctx), &pool);
  if (status == pm_ok) status = read_first_frame(&pass, &input, pool);
  close_pair_input(&input);
  if (status == pm_ok)
    status = finish_measuring(&pass, target, pool, sketch, measured);
  else
    release_measuring(&pass);
  if (pool != nullptr) stop_worker_pool(pool);
  return status;
}
