#include "depth_rescale.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "dense_disparity.h"
#include "frame_plan.h"
#include "radial_bend.h"
#include "resample.h"
#include "status.h"
#include "view_geometry.h"

namespace {

// The most places times disparities matched at once (3 bytes each), and
// the most disparities: the views are matched coarser until both hold.
constexpr size_t most_cells = size_t{24} << 20;
constexpr int most_disparities = 256;
// The search reaches past what the measuring's grid found, most of all
// nearer: a near thing is small, and the grid's blocks may miss it.
constexpr double search_farther = 0.04, search_nearer = 0.25;

struct matched_views {
  int width = 0, height = 0;
  int columns_per_place = 1;  // full-size columns a matched place spans
  int rows_per_place = 1;
  std::vector<uint8_t> left, right, right_valid;
  disparity_search search;
};

// The reduced right view corrected onto the left's rows, and where it has
// content.
void correct_right(const measurement_sketch& s, const pair_measurement& m, int width, int height,
                   std::vector<uint8_t>* right, std::vector<uint8_t>* valid) {
  const homography map =
      map_in_reduced_samples(right_source_map(m.geometry, {width, height}), s.factor_x, s.factor_y);
  right->assign(static_cast<size_t>(s.width) * s.height, 0);
  valid->assign(right->size(), 0);
  correct_grey_rows({s.right, s.width, s.height}, map, right->data(), valid->data(), 0, s.height);
}

// A view's samples averaged over step x step boxes (valid: all of a box).
std::vector<uint8_t> coarser(const std::vector<uint8_t>& in, int width, int height, int step,
                             bool all_of_it) {
  const int w = width / step, h = height / step;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned sum = 0, least = 255;
      for (int dy = 0; dy < step; ++dy)
        for (int dx = 0; dx < step; ++dx) {
          const uint8_t v = in[static_cast<size_t>(y * step + dy) * width + x * step + dx];
          sum += v;
          least = std::min<unsigned>(least, v);
        }
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
          all_of_it ? least : (sum + static_cast<unsigned>(step * step) / 2) / (step * step));
    }
  return out;
}

// The disparities to try at a step's scale, from the measured range.
disparity_search search_at(const pair_measurement& m, int full_width, int columns, int w, int h) {
  disparity_search s;
  s.width = w;
  s.height = h;
  s.low = static_cast<int>(std::floor((m.farthest - search_farther * full_width) / columns));
  s.high = static_cast<int>(std::ceil((m.nearest + search_nearer * full_width) / columns));
  return s;
}

// The views at the finest step whose matching fits.
matched_views views_to_match(const measurement_sketch& s, const pair_measurement& m, int width,
                             int height) {
  matched_views v;
  std::vector<uint8_t> right, valid;
  correct_right(s, m, width, height, &right, &valid);
  std::vector<uint8_t> left(s.left, s.left + static_cast<size_t>(s.width) * s.height);
  for (int step = 1;; ++step) {
    const int w = s.width / step, h = s.height / step;
    const disparity_search search = search_at(m, width, s.factor_x * step, w, h);
    const auto count = static_cast<size_t>(search.high - search.low + 1);
    if ((static_cast<size_t>(w) * static_cast<size_t>(h) * count <= most_cells &&
         count <= static_cast<size_t>(most_disparities)) ||
        w < 16 || h < 16) {
      v.width = w;
      v.height = h;
      v.columns_per_place = s.factor_x * step;
      v.rows_per_place = s.factor_y * step;
      v.search = search;
      v.left = coarser(left, s.width, s.height, step, false);
      v.right = coarser(right, s.width, s.height, step, false);
      v.right_valid = coarser(valid, s.width, s.height, step, true);
      return v;
    }
  }
}

}  // namespace

pm_status match_densely(pm_context* ctx, const measurement_sketch& sketch,
                        const pair_measurement& measured, int width, int height,
                        rescaled_depth* out) {
  if (sketch.left == nullptr || sketch.right == nullptr)
    return pm_fail(ctx, pm_misuse, "--depth-scale has no measured views to match");
  matched_views v = views_to_match(sketch, measured, width, height);
  unsigned char* room = nullptr;
  RETURN_IF_FAILED(pm_allocrows(ctx, dense_disparity_room(v.search), &room));
  out->pair_disparities.assign(static_cast<size_t>(v.width) * v.height, 0);
  out->consistent = dense_disparity(v.search, v.left.data(), v.right.data(), v.right_valid.data(),
                                    room, out->pair_disparities.data());
  pm_freerows(ctx, room);
  out->disparities.assign(out->pair_disparities.size(), 0);
  out->brightness = std::move(v.left);
  disparity_map& map = out->map;
  map.disparities = out->disparities.data();
  map.brightness = out->brightness.data();
  map.width = v.width;
  map.height = v.height;
  map.columns_per_place = v.columns_per_place;
  map.rows_per_place = v.rows_per_place;
  map.right_on_left_rows =
      largest_corner_move(measured.geometry, {width, height}) < resampling_threshold &&
      std::fabs(measured.geometry.shift_rows) < resampling_threshold;
  return pm_ok;
}

void remake_at(rescaled_depth* r, int offset, double scale) {
  const double k = r->map.columns_per_place;
  for (size_t i = 0; i < r->pair_disparities.size(); ++i)
    r->disparities[i] = static_cast<float>(offset + scale * (r->pair_disparities[i] * k - offset));
  r->map.offset = offset;
  r->map.scale = scale;
}
