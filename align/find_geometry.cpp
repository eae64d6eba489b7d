#include "find_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "corners.h"
#include "radial_bend.h"
#include "subpixel.h"

namespace {

// A match with both points straightened by the lenses' bend (the same for
// both views, radial_bend_of the geometry), for the planar maps to take.
point_match straightened_match(const point_match& m, const radial_bend& bend) {
  if (!bends(bend)) return m;
  const point l = straightened(bend, {m.left_x, m.left_y});
  const point r = straightened(bend, {m.right_x, m.right_y});
  return {static_cast<float>(l.x), static_cast<float>(l.y), static_cast<float>(r.x),
          static_cast<float>(r.y)};
}

constexpr double degrees_per_radian = 57.29577951308232;
// A level picture keystones the left view for a converged rig (each camera
// turned towards the other by a few degrees), never more: a larger keystone
// of both views is the picture's perspective turned to stand in for a turn
// of both.
constexpr double largest_level_keystone = 0.1;
// The pyramid halves the reduced copies until they are narrower than this
// twice over; the top is searched whole.
constexpr int top_width_floor = 64;
constexpr int most_levels = 6;
// The wide search at the top allows for vertical shifts of this share of
// the height, and rotations of this many degrees.
constexpr double shift_allowance = 0.06;
constexpr double rotation_allowance_degrees = 3.5;
// Blocks tried at the top, and on the levels between.
constexpr size_t top_budget = 1200;
constexpr size_t middle_budget = 2000;
// Blocks on the copies' grid, for the depth.
constexpr size_t grid_budget = 3000;
// A guided search tries this many samples either side of the guide.
constexpr int guide_reach = 2;
// On the copies, one block for each cell of this many samples square.
constexpr int corner_cell = 16;

struct level {
  grey_view left, right;
  double factor_x, factor_y;  // full-resolution pixels per sample
};

int levels_for(int width) {
  int n = 1;
  while (n < most_levels && (width >> n) >= top_width_floor) ++n;
  return n;
}

// 2 x 2 box averages.
void halve(const grey_view& in, uint8_t* out) {
  const int w = in.width / 2, h = in.height / 2;
  for (int y = 0; y < h; ++y) {
    const uint8_t* top = in.samples + static_cast<size_t>(2 * y) * in.width;
    const uint8_t* bottom = top + in.width;
    for (int x = 0; x < w; ++x)
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
          (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
  }
}

// The full-resolution map, in a level's own samples.
homography in_samples(const homography& full_map, const level& l) {
  return map_in_reduced_samples(full_map, l.factor_x, l.factor_y);
}

point_match full_resolution(const homography& up, point l, point r) {
  const point lf = apply(up, l), rf = apply(up, r);
  return {static_cast<float>(lf.x), static_cast<float>(lf.y), static_cast<float>(rf.x),
          static_cast<float>(rf.y)};
}

// Block matches to full-resolution points between the blocks' centres, the
// right ones between samples where the costs around them say so.
size_t to_points(const block_match* blocks, size_t count, const level& l, point_match* points) {
  const homography up = reduced_to_full(l.factor_x, l.factor_y);
  constexpr double centre = (block_edge - 1) / 2.0;
  for (size_t i = 0; i < count; ++i)
    points[i] = full_resolution(up, {blocks[i].left_x + centre, blocks[i].left_y + centre},
                                {blocks[i].right_x + blocks[i].right_dx + centre,
                                 blocks[i].right_y + blocks[i].right_dy + centre});
  return count;
}

// The matches whose patches settle between samples in both directions, as
// full-resolution points: what the final geometry is fitted to. (A block on
// an edge is placed well across the edge only.)
size_t to_placed_points(const block_match* blocks, size_t count, const level& l,
                        point_match* points) {
  const homography up = reduced_to_full(l.factor_x, l.factor_y);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const block_match& b = blocks[i];
    const int cx = b.left_x + block_edge / 2, cy = b.left_y + block_edge / 2;
    const subpixel_place p = refine_match(l.left, l.right, cx, cy, b.right_x + block_edge / 2,
                                          b.right_y + block_edge / 2);
    if (p.found)
      points[kept++] =
          full_resolution(up, {static_cast<double>(cx), static_cast<double>(cy)}, {p.x, p.y});
  }
  return kept;
}

double disparity_of(const homography& left_from_right, const point_match& m) {
  return m.left_x - corrected_right_column(left_from_right, m);
}

// The guide for the level below: each agreeing match's disparity, in that
// level's samples, in the cell of its left point (the mean of a cell's).
disparity_guide build_guide(const point_match* points, size_t count, const view_geometry& g,
                            frame_size frame, double tolerance, const level& below, double cell,
                            float* cells, int* counts) {
  disparity_guide guide{cells, static_cast<int>(below.left.width / cell) + 1,
                        static_cast<int>(below.left.height / cell) + 1, cell, guide_reach};
  const size_t total = static_cast<size_t>(guide.columns) * static_cast<size_t>(guide.rows);
  std::fill(cells, cells + total, 0.0f);
  std::fill(counts, counts + total, 0);
  const homography source = right_source_map(g, frame);
  const homography left_from_right = inverse(source);
  const homography down = inverse(reduced_to_full(below.factor_x, below.factor_y));
  for (size_t i = 0; i < count; ++i) {
    if (std::fabs(vertical_residual(source, points[i])) > tolerance) continue;
    const point at = apply(down, point{points[i].left_x, points[i].left_y});
    const double fx = at.x / cell, fy = at.y / cell;
    if (!(fx >= 0 && fy >= 0 && fx < guide.columns && fy < guide.rows)) continue;
    const int cx = static_cast<int>(fx), cy = static_cast<int>(fy);
    const size_t k = static_cast<size_t>(cy) * guide.columns + cx;
    cells[k] += static_cast<float>(disparity_of(left_from_right, points[i]) / below.factor_x);
    ++counts[k];
  }
  for (size_t k = 0; k < total; ++k)
    cells[k] = counts[k] > 0 ? cells[k] / counts[k] : std::numeric_limits<float>::quiet_NaN();
  return guide;
}

// Whether candidate serves the matches it agrees with (room.inliers) clearly
// better than incumbent: by a tenth of a row and 15% at the 90th
// percentile, and no worse at the median; or, for a bend, which moves the
// rows of every match off the middle, by a twentieth of a row and 15% at
// the median, and no worse at the 90th percentile.
bool clearly_better(const point_match* points, size_t count, frame_size frame,
                    const geometry_fit& candidate, const geometry_fit& incumbent,
                    const geometry_workspace& room, bool a_bend = false) {
  const homography left = right_source_map(incumbent.left, frame);
  const homography right = right_source_map(incumbent.geometry, frame);
  const radial_bend bend = radial_bend_of(incumbent.geometry, frame);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i)
    if (room.inliers[i])
      room.disparities[n++] = static_cast<float>(
          std::fabs(pair_residual(left, right, straightened_match(points[i], bend))));
  if (n == 0) return false;
  std::sort(room.disparities, room.disparities + n);
  const double median = room.disparities[n / 2];
  const double p90 = room.disparities[std::min(n - 1, n * 9 / 10)];
  if (candidate.residual_90 < p90 - std::max(0.1, 0.15 * p90) &&
      candidate.median_residual <= median)
    return true;
  return a_bend && candidate.median_residual < median - std::max(0.05, 0.15 * median) &&
         candidate.residual_90 <= p90;
}

// The frame's corners' radius, squared, in the bend's normalised
// coordinates.
double corner_radius_squared(frame_size frame) {
  const radial_bend b = radial_bend_of(view_geometry{}, frame);
  return (b.cx * b.cx + b.cy * b.cy) * b.per_n * b.per_n;
}

// Fits the pair from start as how says and takes the fit in place of
// incumbent where it serves the matches clearly better; the inliers of the
// one kept in room, either way.
void take_if_clearly_better(const point_match* points, size_t count, frame_size frame,
                            const geometry_fit& start, const fit_settings& how, bool level,
                            const geometry_workspace& room, geometry_fit* incumbent) {
  const std::vector<bool> kept(room.inliers, room.inliers + count);
  const geometry_fit fit =
      fit_two_views(points, count, frame, start, how, level, room.inliers, room.fit_scratch);
  if (fit.found && !(level && std::fabs(fit.left.keystone_x) > largest_level_keystone) &&
      clearly_better(points, count, frame, fit, *incumbent, room, true)) {
    *incumbent = fit;
    return;
  }
  std::copy(kept.begin(), kept.end(), room.inliers);
}

// The lenses' bend with the chosen correction, where it serves the matches
// clearly better than that correction without it: a lens that bends leaves
// rows apart that grow towards the frame's edges with the depth. The bend
// is measured with both views free (full), where nothing else can stand in
// for it; a level picture takes that bend as it is, else a bend would be
// fitted to make up for the turn it does not give. Else the chosen
// correction, its inliers kept in room.
geometry_fit with_the_bend_if_better(const point_match* points, size_t count, frame_size frame,
                                     const geometry_fit& chosen, const fit_settings& settings,
                                     bool level, const radial_bend& full_bend,
                                     const geometry_workspace& room) {
  fit_settings how = settings;
  how.from_the_start_alone = true;
  geometry_fit best = chosen;
  if (level) {
    if (!bends(full_bend)) return chosen;
    how.radial = full_bend;
    take_if_clearly_better(points, count, frame, chosen, how, level, room, &best);
    return best;
  }
  // One term, with the chosen turn of both views and then turned further
  // (a bend and a turn of both with their keystones can stand in for each
  // other on the matches), then both terms, each kept only where it serves
  // the matches clearly better than the best before it.
  for (const int terms : {1, 2})
    for (const bool held : {true, false}) {
      how.radial_terms = terms;
      how.left_turn_held = held;
      const std::vector<bool> kept(room.inliers, room.inliers + count);
      geometry_fit candidate = best;
      take_if_clearly_better(points, count, frame, chosen, how, level, room, &candidate);
      // The second term corrects the first, as a lens's series does, and
      // never outweighs it out to the frame's corners: one that does is
      // the fit bending the frame to matches that do not reach them.
      if (terms == 2 && std::fabs(candidate.geometry.radial_k2) * corner_radius_squared(frame) >
                            std::fabs(candidate.geometry.radial_k1)) {
        std::copy(kept.begin(), kept.end(), room.inliers);
        continue;
      }
      best = candidate;
    }
  return best;
}

// The two-view correction where it serves the matches clearly better than
// the right view's alone: by a tenth of a row and 15% at the 90th percentile
// of the two-view model's inliers, and no worse at their median. Else the
// right view alone, exact on a pair whose left view is straight.
geometry_fit better_of_one_or_two_views(const point_match* points, size_t count, frame_size frame,
                                        const geometry_fit& one, const fit_settings& settings,
                                        bool level, const geometry_workspace& room) {
  const geometry_fit two =
      fit_two_views(points, count, frame, one, settings, level, room.inliers, room.fit_scratch);
  if (!two.found) return one;
  if (level && std::fabs(two.left.keystone_x) > largest_level_keystone) return one;
  // The right view alone, on the same matches.
  const homography source = right_source_map(one.geometry, frame);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i)
    if (room.inliers[i])
      room.disparities[n++] = static_cast<float>(std::fabs(vertical_residual(source, points[i])));
  std::sort(room.disparities, room.disparities + n);
  const double median = room.disparities[n / 2];
  const double p90 = room.disparities[std::min(n - 1, n * 9 / 10)];
  if (two.residual_90 < p90 - std::max(0.1, 0.15 * p90) && two.median_residual <= median)
    return two;
  return one;
}

// The costs' room: the widest window, a quarter of the width either way
// at the copies' scale and as many rows as the top's search asks, scaled
// down to the copies; or the top's own.
size_t cost_room_for(int width, int height) {
  const int top = levels_for(width) - 1;
  const double slant = std::tan(rotation_allowance_degrees / degrees_per_radian);
  const size_t top_rows = static_cast<size_t>(std::ceil(
      2 * (shift_allowance * (height >> top) + slant * (width >> top) / 2) + 2 * slant * width));
  const size_t columns = static_cast<size_t>(width / 2) + 8;
  const size_t rows = std::max<size_t>(top_rows, static_cast<size_t>(2 * slant * width / 4) + 40);
  return columns * (rows + 8);
}

}  // namespace

geometry_workspace_sizes workspace_sizes_for(int width, int height) {
  // Every level above the copies, for both views: less than a third of them.
  const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
  // A guide's cells are two blocks' steps of the level below: at most
  // eight samples of the copies square.
  const size_t cells = (static_cast<size_t>(width) / 8 + 2) * (static_cast<size_t>(height) / 8 + 2);
  const size_t corners = (static_cast<size_t>(width) / corner_cell + 1) *
                         (static_cast<size_t>(height) / corner_cell + 1);
  return {samples / 3 + static_cast<size_t>(width) + 64,
          std::max(corners, std::max(middle_budget, grid_budget)),
          cost_room_for(width, height),
          cells,
          corners,
          depth_order_size(width, height)};
}

namespace {

// The pyramid: level 0 is the copies, each level above halves the one
// below, in the workspace's room one after the other. Its count of levels.
int build_pyramid(const reduced_pair& pair, const geometry_workspace& room,
                  level (&levels)[most_levels]) {
  const int count = levels_for(pair.left.width);
  levels[0] = {pair.left, pair.right, static_cast<double>(pair.factor_x),
               static_cast<double>(pair.factor_y)};
  uint8_t* free_left = room.coarse_left;
  uint8_t* free_right = room.coarse_right;
  for (int k = 1; k < count; ++k) {
    const level& below = levels[k - 1];
    const int w = below.left.width / 2, h = below.left.height / 2;
    halve(below.left, free_left);
    halve(below.right, free_right);
    levels[k] = {{free_left, w, h}, {free_right, w, h}, below.factor_x * 2, below.factor_y * 2};
    free_left += static_cast<size_t>(w) * h;
    free_right += static_cast<size_t>(w) * h;
  }
  return count;
}

// How level k of top is searched, from the geometry and fit found above it.
block_search search_for_level(int k, int top, const level& l, const view_geometry& geometry,
                              const geometry_fit& fit, const frame_size& full,
                              const disparity_guide* guide, const geometry_workspace& room,
                              const task_runner* runner) {
  block_search search{};
  search.prediction = in_samples(right_source_map(geometry, full), l);
  search.disparity_low = -(l.left.width / 4);
  search.disparity_high = l.left.width / 4;
  search.step = block_edge / 2;
  search.cost_room = room.cost_room;
  if (k == top) {
    // Everything, around the hinted shift.
    search.rows_reach =
        static_cast<int>(std::ceil(shift_allowance * l.left.height +
                                   std::tan(rotation_allowance_degrees / degrees_per_radian) *
                                       l.left.width / 2)) +
        2;
    search.block_budget = top_budget;
    return search;
  }
  // Near what the level above found: its disparities where it has them
  // (else all of them, along the slant of the rotation), its rows to
  // within its own spread.
  search.rows_reach = std::min(16, static_cast<int>(std::ceil(fit.residual_90 / l.factor_y)) + 2);
  search.guide = guide;
  search.block_budget = middle_budget;
  if (k == 0) {
    // On the copies, the blocks are centred where there is most detail
    // both ways, so that they can be placed between samples.
    search.places = room.corners;
    search.place_count = best_corners(l.left, corner_cell, block_edge, room.corners, runner);
    // Near where the levels above put it, a block is compared by
    // correlation: light that changed between the shots does not move it.
    search.by_correlation = true;
  }
  return search;
}

// The geometry, coarse to fine: each level searched near what the one
// above found and fitted; on the copies, the simplest model as good, and
// one view or both corrected. The matches of the copies are left in room.
struct pyramid_fit {
  geometry_fit fit;
  size_t points = 0;  // the copies' matches, in room.points
  size_t consistent = 0;
  // A level fit: the rows it and a full one leave apart (90th percentile)
  // on the matches the full one agrees with.
  double level_residual_90 = -1, full_residual_90 = -1;
};

// The 90th percentile of the rows fit leaves the chosen matches apart.
double residual_90_over(const point_match* points, const std::vector<bool>& chosen,
                        frame_size frame, const geometry_fit& fit) {
  const homography left_map = right_source_map(fit.left, frame);
  const homography right_map = right_source_map(fit.geometry, frame);
  const radial_bend bend = radial_bend_of(fit.geometry, frame);
  std::vector<double> rows;
  for (size_t i = 0; i < chosen.size(); ++i)
    if (chosen[i])
      rows.push_back(
          std::fabs(pair_residual(left_map, right_map, straightened_match(points[i], bend))));
  if (rows.empty()) return -1;
  const size_t at = std::min(rows.size() - 1, rows.size() * 9 / 10);
  std::nth_element(rows.begin(), rows.begin() + static_cast<long>(at), rows.end());
  return rows[at];
}

bool fit_down_the_pyramid(const reduced_pair& pair, const geometry_hint& hint,
                          const level (&levels)[most_levels], int top,
                          const geometry_workspace& room, const task_runner* runner,
                          pyramid_fit* out) {
  view_geometry geometry;
  geometry.shift_rows = hint.shift_rows;
  geometry_fit& fit = out->fit;
  disparity_guide guide{};
  size_t tried = 0;
  for (int k = top; k >= 0; --k) {
    const level& l = levels[k];
    const block_search search =
        search_for_level(k, top, l, geometry, fit, pair.full, &guide, room, runner);
    const size_t found =
        match_blocks_2d(l.left, l.right, search, room.blocks, &tried, room.costs, runner);
    out->consistent = found;
    fit_settings settings;
    settings.inlier_rows = k == 0 ? std::max(1.0, 0.5 * l.factor_y) : 1.5 * l.factor_y;
    settings.with_keystone = true;
    out->points = k == 0 ? to_placed_points(room.blocks, found, l, room.points)
                         : to_points(room.blocks, found, l, room.points);
    fit = fit_view_geometry(room.points, out->points, pair.full, settings, room.inliers,
                            room.fit_scratch);
    if (!fit.found) return false;
    if (k == 0) {
      fit = simplest_as_good(room.points, out->points, pair.full, fit, room.inliers,
                             room.fit_scratch);
      // A level picture is held against a full rectification, on the
      // matches the full one agrees with (that fit first: the level one's
      // inliers stay in room).
      std::vector<bool> agreeing;
      radial_bend full_bend;
      if (!hint.full) {
        const geometry_fit full = with_the_bend_if_better(
            room.points, out->points, pair.full,
            better_of_one_or_two_views(room.points, out->points, pair.full, fit, settings, false,
                                       room),
            settings, false, radial_bend{}, room);
        out->full_residual_90 = full.residual_90;
        full_bend = radial_bend_of(full.geometry, pair.full);
        agreeing.assign(room.inliers, room.inliers + out->points);
      }
      fit = with_the_bend_if_better(
          room.points, out->points, pair.full,
          better_of_one_or_two_views(room.points, out->points, pair.full, fit, settings,
                                     !hint.full, room),
          settings, !hint.full, full_bend, room);
      if (!hint.full)
        out->level_residual_90 = residual_90_over(room.points, agreeing, pair.full, fit);
    }
    geometry = fit.geometry;
    if (k == 0) break;
    guide = build_guide(room.points, out->points, geometry, pair.full, settings.inlier_rows,
                        levels[k - 1], 2.0 * search.step, room.guide_cells, room.guide_counts);
  }
  return true;
}

// The copies' matches, for --measure's picture: where each lies off its
// row once corrected, and its disparity.
void draw_matches(const reduced_pair& pair, const geometry_fit& fit, const level& copies,
                  size_t points, const geometry_workspace& room, geometry_measurement* result) {
  if (room.drawn == nullptr) return;
  const homography left_map = right_source_map(fit.left, pair.full);
  const homography right_map = right_source_map(fit.geometry, pair.full);
  const radial_bend bend = radial_bend_of(fit.geometry, pair.full);
  const double inlier_rows = std::max(1.0, 0.5 * copies.factor_y);
  for (size_t i = 0; i < points; ++i) {
    const point_match straight = straightened_match(room.points[i], bend);
    const double off = pair_residual(left_map, right_map, straight);
    room.drawn[result->drawn++] = {
        room.points[i].left_x,
        room.points[i].left_y,
        static_cast<float>(off),
        static_cast<float>(corrected_disparity(left_map, right_map, straight)),
        std::fabs(off) <= inlier_rows,
        true};
  }
}

// The depth from blocks on a grid over the copies, searched along the rows
// where the geometry puts them: a block on a vertical edge shows its
// disparity as well as any, and a grid leaves no part of the scene out.
void measure_depth_on_a_grid(const reduced_pair& pair, const geometry_fit& fit, const level& copies,
                             const geometry_workspace& room, const task_runner* runner,
                             geometry_measurement* result) {
  const homography left_source = right_source_map(fit.left, pair.full);
  const homography source = right_source_map(fit.geometry, pair.full);
  block_search grid{};
  grid.prediction = in_samples(source, copies);
  grid.left_to_frame = inverse(in_samples(left_source, copies));
  grid.disparity_low = -(copies.left.width / 4);
  grid.disparity_high = copies.left.width / 4;
  // Along the rows, or near them where the lenses bend them (the search's
  // prediction is planar).
  const radial_bend bend = radial_bend_of(fit.geometry, pair.full);
  grid.rows_reach = bends(bend) ? 2 : 0;
  grid.along_rows = true;
  grid.guide = nullptr;
  grid.step = block_edge;
  grid.block_budget = grid_budget;
  grid.cost_room = room.cost_room;
  grid.by_correlation = true;
  int spacing[2] = {grid.step, grid.step};
  size_t tried = 0;
  const size_t found = match_blocks_2d(copies.left, copies.right, grid, room.blocks, &tried,
                                       room.costs, runner, spacing);
  const size_t points = to_points(room.blocks, found, copies, room.points);
  // Each agreeing block's disparity once the views are corrected, in
  // full-resolution columns, at its place on the grid.
  const double tolerance = std::max(1.0, 0.5 * copies.factor_y) + copies.factor_y;
  size_t samples = 0;
  for (size_t i = 0; i < points; ++i) {
    const point_match straight = straightened_match(room.points[i], bend);
    const double off = pair_residual(left_source, source, straight);
    const double disparity = corrected_disparity(left_source, source, straight);
    const bool agrees = std::fabs(off) <= tolerance;
    if (room.drawn != nullptr)
      room.drawn[result->drawn++] = {room.points[i].left_x,
                                     room.points[i].left_y,
                                     static_cast<float>(off),
                                     static_cast<float>(disparity),
                                     agrees,
                                     false};
    if (!agrees) continue;
    room.depth[samples++] = {room.blocks[i].left_x / spacing[0], room.blocks[i].left_y / spacing[1],
                             static_cast<float>(disparity)};
  }
  const depth_room cells{room.region_cells, copies.left.width / spacing[0] + 1,
                         copies.left.height / spacing[1] + 1, room.region_parent, room.region_size};
  result->consistent = samples;
  result->depth = summarise_depth(room.depth, samples, tried, cells);
}

// The order of the views on the copies, or the level above where they are
// wide, both corrected, over the depth found and a little more.
void read_the_order(const reduced_pair& pair, const geometry_fit& fit,
                    const level (&levels)[most_levels], const geometry_workspace& room,
                    const task_runner* runner, geometry_measurement* result) {
  const frame_size order_size = depth_order_size(levels[0].left.width, levels[0].left.height);
  const level& seen = levels[order_size.width == levels[0].left.width ? 0 : 1];
  const int margin = 4;
  result->order = read_depth_order(
      seen.left, seen.right, in_samples(right_source_map(fit.left, pair.full), seen),
      in_samples(right_source_map(fit.geometry, pair.full), seen),
      static_cast<int>(std::floor(result->depth.far / seen.factor_x)) - margin,
      static_cast<int>(std::ceil(result->depth.near / seen.factor_x)) + margin, room.order, runner);
}

}  // namespace

geometry_measurement find_geometry(const reduced_pair& pair, const geometry_hint& hint,
                                   const geometry_workspace& room, const task_runner* runner) {
  geometry_measurement result;
  if (pair.left.width < 2 * block_edge || pair.left.height < 2 * block_edge) return result;
  level levels[most_levels];
  const int top = build_pyramid(pair, room, levels) - 1;
  if (levels[top].left.width < 2 * block_edge || levels[top].left.height < 2 * block_edge)
    return result;
  pyramid_fit fitted;
  const bool fitted_well = fit_down_the_pyramid(pair, hint, levels, top, room, runner, &fitted);
  result.consistent = fitted.consistent;
  if (!fitted_well) return result;
  result.fit = fitted.fit;
  result.level_residual_90 = fitted.level_residual_90;
  result.full_residual_90 = fitted.full_residual_90;
  draw_matches(pair, fitted.fit, levels[0], fitted.points, room, &result);
  measure_depth_on_a_grid(pair, fitted.fit, levels[0], room, runner, &result);
  result.found = result.depth.enough;
  if (result.found) read_the_order(pair, fitted.fit, levels, room, runner, &result);
  return result;
}
