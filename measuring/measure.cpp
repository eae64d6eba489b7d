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
#include "vertical_shift.h"
#include "worker_pool.h"

namespace {

void free_all(std::initializer_list<void*> buffers) {
  for (void* buffer : buffers) pm_freerow(buffer);
}

void run_on_pool(void* pool, int count, task_function task, void* context) {
  run_tasks(static_cast<worker_pool*>(pool), count, task, context);
}

// The search on the reduced copies, with its room allocated around it, on
// the pool's threads or on this one.
geometry_measurement search_geometry(const measuring_pass& p, double shift_hint, worker_pool* pool,
                                     measurement_sketch* sketch, std::vector<drawn_match>* kept) {
  const task_runner runner{run_on_pool, pool, pool != nullptr ? worker_count(pool) : 1};
  const size_t workers = static_cast<size_t>(runner.workers);
  const geometry_workspace_sizes sizes = workspace_sizes_for(p.r.width, p.r.height);
  const int matches = static_cast<int>(sizes.matches);
  geometry_workspace room{
      static_cast<uint8_t*>(pm_allocrow(sizes.coarse_samples, 1)),
      static_cast<uint8_t*>(pm_allocrow(sizes.coarse_samples, 1)),
      static_cast<block_match*>(pm_allocrow(matches, sizeof(block_match))),
      static_cast<point_match*>(pm_allocrow(matches, sizeof(point_match))),
      static_cast<bool*>(pm_allocrow(matches, sizeof(bool))),
      static_cast<float*>(pm_allocrow(matches, sizeof(float))),
      static_cast<double*>(pm_allocrow(4 * matches, sizeof(double))),
      static_cast<uint32_t*>(pm_allocrow(sizes.costs, workers * sizeof(uint32_t))),
      sizes.costs,
      static_cast<float*>(pm_allocrow(sizes.guide_cells, sizeof(float))),
      static_cast<int*>(pm_allocrow(sizes.guide_cells, sizeof(int))),
      static_cast<corner_place*>(pm_allocrow(sizes.corners, sizeof(corner_place))),
      static_cast<depth_sample*>(pm_allocrow(matches, sizeof(depth_sample))),
      static_cast<int*>(pm_allocrow(sizes.guide_cells, sizeof(int))),
      static_cast<int*>(pm_allocrow(matches, sizeof(int))),
      static_cast<int*>(pm_allocrow(matches, sizeof(int))),
      {},
      sketch != nullptr || kept != nullptr
          ? static_cast<drawn_match*>(pm_allocrow(2 * matches, sizeof(drawn_match)))
          : nullptr};
  const size_t order_samples = static_cast<size_t>(sizes.order.width) * sizes.order.height;
  const size_t order_rows = static_cast<size_t>(sizes.order.height);
  room.order = {static_cast<uint8_t*>(pm_allocrow(order_samples, 1)),
                static_cast<uint8_t*>(pm_allocrow(order_samples, 1)),
                static_cast<uint8_t*>(pm_allocrow(order_samples, 1)),
                static_cast<uint8_t*>(pm_allocrow(order_samples, 1)),
                static_cast<uint8_t*>(pm_allocrow(order_samples, 1)),
                static_cast<uint16_t*>(pm_allocrow(order_samples, sizeof(uint16_t))),
                static_cast<uint16_t*>(pm_allocrow(order_samples, sizeof(uint16_t))),
                static_cast<int16_t*>(pm_allocrow(order_samples, sizeof(int16_t))),
                static_cast<int16_t*>(pm_allocrow(order_samples, sizeof(int16_t))),
                static_cast<int16_t*>(pm_allocrow(order_samples, sizeof(int16_t))),
                static_cast<int16_t*>(pm_allocrow(order_samples, sizeof(int16_t))),
                static_cast<uint32_t*>(pm_allocrow(static_cast<size_t>(sizes.order.width),
                                                   workers * sizeof(uint32_t))),
                static_cast<double*>(pm_allocrow(order_rows, 6 * sizeof(double))),
                static_cast<size_t*>(pm_allocrow(order_rows, 2 * sizeof(size_t)))};
  const reduced_pair pair{{p.left_reduced, p.r.width, p.r.height},
                          {p.right_reduced, p.r.width, p.r.height},
                          p.r.factor_x,
                          p.r.factor_y,
                          {p.width, p.height}};
  const geometry_measurement found =
      find_geometry(pair, {shift_hint}, room, pool != nullptr ? &runner : nullptr);
  free_all({room.coarse_left, room.coarse_right, room.blocks, room.points, room.inliers,
            room.disparities, room.fit_scratch, room.costs, room.guide_cells, room.guide_counts,
            room.corners, room.depth, room.region_cells, room.region_parent, room.region_size});
  const depth_order_room& o = room.order;
  free_all({o.left, o.right, o.left_inside, o.right_inside, o.consistent, o.left_cost, o.right_cost,
            o.left_disparity, o.right_disparity, o.left_gradient, o.right_gradient, o.column_sums,
            o.row_sums, o.row_votes});
  if (kept != nullptr) kept->assign(room.drawn, room.drawn + found.drawn);
  if (sketch != nullptr) {
    sketch->matches = room.drawn;
    sketch->count = found.drawn;
  } else if (room.drawn != nullptr) {
    pm_freerow(room.drawn);
  }
  return found;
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
  work.rows = static_cast<unsigned char**>(pm_allocrow(threads, sizeof(unsigned char*)));
  work.columns = static_cast<uint64_t**>(pm_allocrow(threads, sizeof(uint64_t*)));
  for (int k = 0; k < threads; ++k) {
    work.rows[k] = static_cast<unsigned char*>(pm_allocrow(2 * work.chunk_rows, row_bytes));
    work.columns[k] = static_cast<uint64_t*>(pm_allocrow(2 * pass->width, sizeof(uint64_t)));
  }
  run_tasks(pool, pieces, measure_piece, &work);
  for (int k = 0; k < threads; ++k) free_all({work.rows[k], work.columns[k]});
  free_all({work.rows, work.columns});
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
  int width = 0, format = 0, rows = 0;
  unsigned maxval = 0;
  unsigned char* row = nullptr;
  std::atomic<int> last_row{INT_MAX};  // the left view failed there: read no further
  int failed_row = -1;
  pthread_t thread{};
};

void* add_right_view(void* context) {
  auto* v = static_cast<right_view_pass*>(context);
  for (int y = 0; y < v->rows && y <= v->last_row.load(); ++y) {
    if (!ppm_tryreadpackedrow(v->stream, v->row, v->width, v->maxval, v->format)) {
      v->failed_row = y;
      return nullptr;
    }
    add_view_row(v->pass, true, v->row, y);
  }
  return nullptr;
}

void stop_right_view(void* context) {
  auto* v = static_cast<right_view_pass*>(context);
  v->last_row.store(-1);
  pthread_join(v->thread, nullptr);
}

// Both files read at once; a fault is reported as on one thread, where in
// each row the left view is read first.
void measure_two_files(measuring_pass* pass, pair_input* input) {
  const int rows = pass->height;
  unsigned char* left_row = static_cast<unsigned char*>(pm_allocrow(input->width, 3));
  right_view_pass right;
  right.pass = pass;
  right.stream = input->second;
  right.width = input->input_width;
  right.format = input->second_format;
  right.rows = rows;
  right.maxval = input->maxval;
  right.row = static_cast<unsigned char*>(pm_allocrow(input->width, 3));
  const int error = pm_startthread(&right.thread, add_right_view, &right);
  if (error != 0) pm_errorf("cannot start a thread to measure a view: %s", std::strerror(error));
  pm_on_failure(stop_right_view, &right);
  int left_failed = -1;
  for (int y = 0; y < rows; ++y) {
    if (!ppm_tryreadpackedrow(input->first, left_row, input->input_width, input->maxval,
                              input->first_format)) {
      left_failed = y;
      right.last_row.store(y);
      break;
    }
    add_view_row(pass, false, left_row, y);
  }
  pm_no_longer_on_failure(stop_right_view, &right);
  pthread_join(right.thread, nullptr);
  pm_freerow(left_row);
  pm_freerow(right.row);
  if (left_failed >= 0 && (right.failed_row < 0 || right.failed_row >= left_failed))
    pm_reportfailure(input->first);
  if (right.failed_row >= 0) pm_reportfailure(input->second);
}

}  // namespace

void begin_measuring(measuring_pass* p, int width, int height, unsigned maxval,
                     const measure_wants& wants) {
  *p = measuring_pass{};
  p->wants = wants;
  if (wants.colours && maxval > 0) {
    for (colour_samples* s : {&p->left_colours, &p->right_colours}) {
      *s = plan_colour_samples(width, height);
      s->rgb = static_cast<uint16_t*>(
          pm_allocrow(s->height, static_cast<size_t>(s->width) * 3 * sizeof(uint16_t)));
      std::fill(s->rgb, s->rgb + static_cast<size_t>(s->width) * s->height * 3, 0);
    }
  }
  p->width = width;
  p->height = height;
  p->maxval = maxval;
  p->r = plan_reduction(width, height);
  p->band = profile_band(height);
  p->profile_length = height / p->band;
  p->left_columns = static_cast<uint64_t*>(pm_allocrow(width, sizeof(uint64_t)));
  p->right_columns = static_cast<uint64_t*>(pm_allocrow(width, sizeof(uint64_t)));
  p->left_reduced =
      static_cast<uint8_t*>(pm_allocrow(p->r.height, static_cast<size_t>(p->r.width)));
  p->right_reduced =
      static_cast<uint8_t*>(pm_allocrow(p->r.height, static_cast<size_t>(p->r.width)));
  p->left_profile = static_cast<int64_t*>(pm_allocrow(p->profile_length, sizeof(int64_t)));
  p->right_profile = static_cast<int64_t*>(pm_allocrow(p->profile_length, sizeof(int64_t)));
  std::fill(p->left_columns, p->left_columns + width, 0);
  std::fill(p->right_columns, p->right_columns + width, 0);
  std::fill(p->left_profile, p->left_profile + p->profile_length, 0);
  std::fill(p->right_profile, p->right_profile + p->profile_length, 0);
}

void measure_rows(measuring_pass* p, const rgb_pixel* left, const rgb_pixel* right) {
  const int y = p->rows_seen++;
  add_view_row(p, false, left, y);
  add_view_row(p, true, right, y);
}

void free_sketch(measurement_sketch* sketch) {
  free_all({sketch->left, sketch->matches});
  *sketch = measurement_sketch{};
}

pair_measurement finish_measuring(measuring_pass* p, align_target target, worker_pool* pool,
                                  measurement_sketch* sketch) {
  pair_measurement result;
  // Vertically from the profiles, within an eighth of the height: where
  // the search in two dimensions starts.
  auto* profile_scratch =
      static_cast<int64_t*>(pm_allocrow(profile_scratch_size(p->profile_length), sizeof(int64_t)));
  const vertical_match vertical = match_profiles(
      p->left_profile, p->right_profile, p->profile_length, p->profile_length / 8, profile_scratch);
  const double shift_hint = vertical.found ? vertical.shift * p->band : 0;
  const size_t samples = static_cast<size_t>(p->r.width) * static_cast<size_t>(p->r.height);
  match_reduced_levels(p->left_reduced, p->right_reduced, samples);
  std::vector<drawn_match> matches;
  const geometry_measurement g =
      p->wants.geometry && p->width > 0 && p->height > 0
          ? search_geometry(*p, shift_hint, pool, sketch, p->wants.window ? &matches : nullptr)
          : geometry_measurement{};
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
    double farthest = nearest, vertical = 0;
    if (g.found) {
      nearest = g.depth.near;
      farthest = g.depth.far;
      vertical = g.fit.geometry.shift_rows;
    }
    result.colours = fit_colours(*p, nearest, farthest, vertical);
    result.colours_fitted = true;
  }
  for (colour_samples* s : {&p->left_colours, &p->right_colours}) pm_freerow(s->rgb);
  if (sketch != nullptr) {
    // The left copy is the picture's ground: it is left as it was read.
    sketch->left = p->left_reduced;
    sketch->width = p->r.width;
    sketch->height = p->r.height;
    sketch->factor_x = p->r.factor_x;
    sketch->factor_y = p->r.factor_y;
    p->left_reduced = nullptr;
  }
  free_all({profile_scratch, p->left_columns, p->right_columns, p->left_reduced, p->right_reduced,
            p->left_profile, p->right_profile});
  const int width = p->width;
  *p = measuring_pass{};
  if (!g.found) {
    result.matches = g.consistent;
    return result;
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
  result.looks_swapped = looks_swapped(g.order);
  result.order = g.order;
  result.width = width;
  return result;
}

namespace {

void measure_one_row(void* pass, const rgb_pixel* left, const rgb_pixel* right) {
  measure_rows(static_cast<measuring_pass*>(pass), left, right);
}

}  // namespace

pair_measurement measure_held_frame(pair_input* input, align_target target, worker_pool* pool,
                                    const measure_wants& wants) {
  measuring_pass pass;
  begin_measuring(&pass, input->width, pair_view_rows(input), input->maxval, wants);
  hold_pair_frame(input, measure_one_row, &pass);
  return finish_measuring(&pass, target, pool);
}

pair_measurement measure_pair(pair_layout layout, const char* const* names, align_target target,
                              measurement_sketch* sketch, const measure_wants& wants) {
  pair_input input;
  open_pair_input(&input, layout, names);
  begin_pair_frame(&input, 1);
  // Colours alone look at coarse samples: JPEG views are read again, at an
  // eighth of their size, which libjpeg decodes several times faster.
  const bool jpeg_views = input.first_format == jpeg_format &&
                          (input.second == nullptr || input.second_format == jpeg_format);
  const bool both_opened = layout == pair_layout::two_files || layout == pair_layout::mpo;
  if (!wants.geometry && wants.colours && jpeg_views && both_opened && input.width >= 512) {
    close_pair_input(&input);
    pm_setjpegreduction(8);
    input = pair_input{};
    open_pair_input(&input, layout, names);
    begin_pair_frame(&input, 1);
    pm_setjpegreduction(1);
  }
  measuring_pass pass;
  begin_measuring(&pass, input.width, pair_view_rows(&input), input.maxval, wants);
  // The workers read the files by pieces where they can, and match the
  // reduced copies' blocks.
  worker_pool* pool = pm_threads() > 1 ? start_worker_pool(pm_threads()) : nullptr;
  if (pass.height > 0 && reads_packed_rows(&input)) {
    // 8-bit rows packed, as the files hold them.
    begin_packed_rows(&input);
    const bool two_files = input.layout == pair_layout::two_files && pool != nullptr;
    if (two_files && ppm_canreadrowsat(input.first) && ppm_canreadrowsat(input.second) &&
        measure_by_position(&pass, &input, pool)) {
      // Every row is measured.
    } else if (two_files) {
      measure_two_files(&pass, &input);
    } else {
      auto* room = static_cast<unsigned char*>(pm_allocrow(packed_room_bytes(&input), 1));
      for (int y = 0; y < pass.height; ++y) {
        const unsigned char* left;
        const unsigned char* right;
        read_packed_view_rows(&input, room, &left, &right);
        add_view_row(&pass, false, left, y);
        add_view_row(&pass, true, right, y);
      }
      pm_freerow(room);
    }
  } else {
    for (int y = 0; y < pass.height; ++y) {
      const rgb_pixel* left;
      const rgb_pixel* right;
      read_view_rows(&input, &left, &right);
      measure_rows(&pass, left, right);
    }
  }
  close_pair_input(&input);
  const pair_measurement measured = finish_measuring(&pass, target, pool, sketch);
  if (pool != nullptr) stop_worker_pool(pool);
  return measured;
}
