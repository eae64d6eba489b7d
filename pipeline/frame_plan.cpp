#include "frame_plan.h"

#include <cmath>
#include <cstdlib>

#include "common_cover.h"
#include "status.h"

namespace {

// An offset beyond the width would leave no column to both views and read
// beyond a row, so it is refused before output. The offset follows the
// inputs: the third argument after two files, the second after one file
// that holds both views (or a picture whose depth --depth names).
pm_status check_shifts(pm_context* ctx, int offset, bool offset_from_user, double vertical,
                       int width, int height, pair_layout layout) {
  if (offset < -width || offset > width) {
    if (offset_from_user)
      return pm_fail(ctx, pm_misuse, "horizontal offset %d is outside -%d..%d (the image width)",
                     offset, width, width);
    return pm_fail(ctx, pm_misuse,
                   "the default horizontal offset %d is outside -%d..%d (the image width): give "
                   "an offset as the %s argument",
                   offset, width, width, layout == pair_layout::two_files ? "third" : "second");
  }
  if (vertical < -height || vertical > height)
    return pm_fail(ctx, pm_misuse, "vertical shift %.0f is outside -%d..%d (the image height)",
                   vertical, height, height);
  return pm_ok;
}

}  // namespace

pm_status plan_frame(const frame_request& request, const pair_input& input, frame_plan* planned) {
  frame_plan& plan = *planned;
  plan = frame_plan{};
  const int width = input.width, height = input.height;
  const int offset = request.offset_is_share
                         ? static_cast<int>(std::lround(request.offset_share * width))
                         : request.offset;
  plan.offset = offset;
  plan.crop = request.crop;
  plan.geometry = request.geometry;
  plan.left_geometry = request.left_geometry;
  plan.out_width = width;
  plan.out_height = height;
  // Rows of width 0 hold nothing, so a picture with no rows or no columns
  // is complete with its header, whatever shifts were asked for; the
  // shifts are checked (and only then used) where there are rows.
  if (pair_view_rows(&input) == 0) return pm_ok;
  RETURN_IF_FAILED(check_shifts(input.context, offset, request.offset_from_user,
                                request.geometry.shift_rows, width, height, input.layout));
  const double shift = request.geometry.shift_rows;
  plan.corrected =
      largest_corner_move(request.geometry, {width, height}) >= resampling_threshold ||
      largest_corner_move(request.left_geometry, {width, height}) >= resampling_threshold ||
      std::fabs(shift - std::round(shift)) >= whole_row_tolerance;
  plan.placement = placement_for_offset(offset);
  if (plan.corrected) {
    if (plan.crop) {
      const pixel_rectangle kept = largest_common_rectangle(
          source_warp_of(request.left_geometry, {width, height}),
          source_warp_of(request.geometry, {width, height}), {width, height},
          plan.placement.left_from, plan.placement.right_from);
      plan.out_width = kept.width;
      plan.out_height = kept.height;
      plan.first_row = kept.y;
      plan.placement.left_from += kept.x;
      plan.placement.right_from += kept.x;
    }
    return pm_ok;
  }
  plan.vertical = static_cast<int>(std::lround(request.geometry.shift_rows));
  if (plan.crop) {
    plan.out_width = width - std::abs(offset);
    plan.out_height = height - std::abs(plan.vertical);
    plan.placement = cropped_placement(plan.placement);
  }
  // The original composition serves the offsets it is defined for. A
  // measured pair read packed is mixed on the workers instead, to the same
  // bytes: --align costs a reading of the pair more than a plain run.
  const bool measured_on_workers =
      request.measured && pm_threads(input.context) > 1 && reads_packed_rows(&input);
  plan.original =
      request.plain_grey && offset >= 0 && plan.vertical == 0 && !plan.crop && !measured_on_workers;
  return pm_ok;
}
