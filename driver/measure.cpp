#include "measure.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "block_match.h"
#include "corvane.h"
#include "pair_input.h"
#include "reduce.h"
#include "vertical_shift.h"

namespace {

// Everything the pass keeps beyond a few rows: two reduced views of at most
// 4 MiB each, and two profiles of at most 2 MiB each. (The rows below the
// last whole box row only add to the column sums, which are never finished.)
struct measuring_buffers {
  uint64_t* left_columns;  // sums of the rows of one box row, column by column
  uint64_t* right_columns;
  uint8_t* left_reduced;
  uint8_t* right_reduced;
  int64_t* left_profile;
  int64_t* right_profile;
};

}  // namespace

pair_measurement measure_pair(pair_layout layout, const char* const* names, align_target target) {
  pair_measurement result;
  pair_input input;
  open_pair_input(&input, layout, names);
  begin_pair_frame(&input, 1);
  const int width = input.width, height = pair_view_rows(&input);
  const unsigned maxval = input.maxval;
  const reduction r = plan_reduction(width, height);
  const int band = profile_band(height);
  const int profile_length = height / band;
  if (r.width < block_size || r.height < block_size) {
    close_pair_input(&input);
    return result;
  }
  measuring_buffers b{
      static_cast<uint64_t*>(pm_allocrow(width, sizeof(uint64_t))),
      static_cast<uint64_t*>(pm_allocrow(width, sizeof(uint64_t))),
      static_cast<uint8_t*>(pm_allocrow(r.height, static_cast<size_t>(r.width))),
      static_cast<uint8_t*>(pm_allocrow(r.height, static_cast<size_t>(r.width))),
      static_cast<int64_t*>(pm_allocrow(profile_length, sizeof(int64_t))),
      static_cast<int64_t*>(pm_allocrow(profile_length, sizeof(int64_t))),
  };
  for (int x = 0; x < width; ++x) b.left_columns[x] = b.right_columns[x] = 0;
  for (int p = 0; p < profile_length; ++p) b.left_profile[p] = b.right_profile[p] = 0;

  for (int y = 0; y < height; ++y) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    read_view_rows(&input, &left, &right);
    const uint64_t left_sum = add_to_reduced_row(left, width, b.left_columns);
    const uint64_t right_sum = add_to_reduced_row(right, width, b.right_columns);
    if (y / band < profile_length) {
      b.left_profile[y / band] += profile_entry(left_sum, width, maxval);
      b.right_profile[y / band] += profile_entry(right_sum, width, maxval);
    }
    // Rows below the last whole box are left out of the reduced copy.
    if (y % r.factor_y == r.factor_y - 1 && y / r.factor_y < r.height) {
      const size_t at = static_cast<size_t>(y / r.factor_y) * static_cast<size_t>(r.width);
      finish_reduced_row(b.left_columns, width, r, maxval, b.left_reduced + at);
      finish_reduced_row(b.right_columns, width, r, maxval, b.right_reduced + at);
    }
  }
  close_pair_input(&input);

  // Vertically from the profiles, within an eighth of the height.
  const int max_profile_shift = profile_length / 8;
  auto* profile_scratch = static_cast<int64_t*>(
      pm_allocrow(static_cast<int>(profile_scratch_size(profile_length)), sizeof(int64_t)));
  const vertical_match vertical = match_profiles(b.left_profile, b.right_profile, profile_length,
                                                 max_profile_shift, profile_scratch);
  result.vertical = vertical.found ? vertical.shift * band : 0;

  // Horizontally by blocks on the reduced copies, within a quarter of the width.
  match_field field{
      b.left_reduced,
      b.right_reduced,
      r.width,
      r.height,
      static_cast<int>(std::lround(static_cast<double>(result.vertical) / r.factor_y)),
      r.width / 4};
  auto* disparities =
      static_cast<float*>(pm_allocrow(static_cast<int>(block_count(field)), sizeof(float)));
  auto* costs = static_cast<uint32_t*>(pm_allocrow(2 * field.max_disparity + 1, sizeof(uint32_t)));
  size_t textured = 0;
  const size_t matched = match_blocks(field, disparities, &textured, costs);
  const disparity_summary summary = summarise_disparities(disparities, matched, textured);
  for (void* buffer : {static_cast<void*>(b.left_columns), static_cast<void*>(b.right_columns),
                       static_cast<void*>(b.left_reduced), static_cast<void*>(b.right_reduced),
                       static_cast<void*>(b.left_profile), static_cast<void*>(b.right_profile),
                       static_cast<void*>(profile_scratch), static_cast<void*>(disparities),
                       static_cast<void*>(costs)})
    pm_freerow(buffer);
  if (!summary.enough) return result;
  const double chosen = target == align_target::near ? summary.near : summary.center;
  long offset = std::lround(chosen * r.factor_x);
  if (offset > width) offset = width;
  if (offset < -width) offset = -width;
  result.found = true;
  result.offset = static_cast<int>(offset);
  result.all_negative = summary.all_negative;
  return result;
}
