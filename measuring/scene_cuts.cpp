/*
 * Holds a frame while feeding its rows both to a measuring pass and to a coarse brightness grid,
 * then finishes the measurement only if the grid differs enough from the previous frame's.
 */
#include "scene_cuts.h"

#include "status.h"

namespace {

// Frames of one shot agree to 0.9 and more, even moving; a cut between
// scenes leaves little of the last frame's layout of light and dark.
constexpr double least_likeness_in_a_shot = 0.7;

struct held_rows {
  measuring_pass* pass;
  brightness_grid* grid;
  int y = 0;
};

// Only the left view enters the grid; y counts the calls, so rows must arrive top to bottom.
void take_row(void* context, const rgb_pixel* left, const rgb_pixel* right) {
  auto* h = static_cast<held_rows*>(context);
  measure_rows(h->pass, left, right);
  add_grid_row(h->grid, h->y++, left);
}

}  // namespace

pm_status measure_at_cut(pair_input* input, align_target target, worker_pool* pool,
                         const measure_wants& wants, scene_watch* watch, bool* cut,
                         pair_measurement* measured) {
  *cut = false;
  measuring_pass pass;
  RETURN_IF_FAILED(begin_measuring(input->context, &pass, input->width, pair_view_rows(input),
                                   input->maxval, wants));
  brightness_grid grid;
  begin_grid(&grid, input->width, pair_view_rows(input));
  held_rows rows{&pass, &grid};
  const pm_status held = hold_pair_frame(input, take_row, &rows);
  if (held != pm_ok) {
    release_measuring(&pass);
    return held;
  }
  *cut = !watch->any || grids_alike(watch->last, grid, 1, 1) < least_likeness_in_a_shot;
  // Replaced even without a cut, so a slow fade is judged frame to frame, not against the scene's
  // start.
  watch->any = true;
  watch->last = grid;
  // Here measured stays untouched, and the pass's buffers must be freed; finish_measuring frees
  // them otherwise.
  if (!*cut) {
    release_measuring(&pass);
    return pm_ok;
  }
  return finish_measuring(&pass, target, pool, nullptr, measured);
}
