#include "render_frame.h"

#include <cstdlib>
#include <initializer_list>

#include "compose.h"
#include "grey_pixels.h"
#include "luminance.h"

namespace {

// Larger rows replace smaller ones, which are freed, so that a stream of
// frames holds only the rows of its widest.
void allocate_work_rows(work_rows* rows, int width) {
  if (width <= rows->capacity) return;
  for (void* row : {static_cast<void*>(rows->left_luma), static_cast<void*>(rows->right_luma),
                    static_cast<void*>(rows->left_grey), static_cast<void*>(rows->right_grey),
                    static_cast<void*>(rows->out)})
    pm_freerow(row);
  rows->left_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
  rows->right_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
  rows->left_grey = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->right_grey = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->out = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->capacity = width;
}

// A grey row (a PGM or PBM row) is its own brightness: no lookups needed.
void brightness_row(const rgb_pixel* row, bool grey_row, uint32_t* luma, int width,
                    unsigned maxval) {
  if (grey_row)
    to_luma_row_of_grey(row, luma, width);
  else
    to_luma_row(row, luma, width, maxval);
}

// Mixes one output row and writes it. right may be nullptr: a row that the
// right view does not reach, which is black there. A grey row (a PGM or PBM
// row) is its own brightness already, and so is a corrected one of it.
void mix_and_write(renderer* r, const frame_plan& plan, const pair_input& input,
                   const rgb_pixel* left, const rgb_pixel* right, pm_stream* out) {
  const int width = input.width;
  const unsigned maxval = input.maxval;
  view_placement placement = plan.placement;
  if (r->left_grey && !input.left_rows_grey) {
    to_grey_pixel_row(left, r->work.left_grey, r->work.left_luma, width, maxval);
    left = r->work.left_grey;
  }
  if (right == nullptr) {
    // Placed beyond its row's end, the view reaches no column.
    placement.right_from = width;
    right = left;
  } else if (r->right_grey && !input.right_rows_grey) {
    to_grey_pixel_row(right, r->work.right_grey, r->work.right_luma, width, maxval);
    right = r->work.right_grey;
  }
  mix_anaglyph_row(left, right, width, r->work.out, plan.out_width, placement, r->matrix, maxval);
  ppm_writeppmrow(out, r->work.out, plan.out_width, maxval, 0);
}

// Brightness rows and compose_anaglyph_row, as the tool always made them.
void render_original(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  const int width = input->width;
  const unsigned maxval = input->maxval;
  work_rows& work = r->work;
  const int rows = pair_view_rows(input);
  for (int row = 0; row < rows; ++row) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    read_view_rows(input, &left, &right);
    if (input->left_rows_grey && input->right_rows_grey) {
      // Both rows are their own brightness: composed in one pass.
      compose_anaglyph_row_of_grey(left, right, work.out, width, plan.offset);
    } else {
      brightness_row(left, input->left_rows_grey, work.left_luma, width, maxval);
      brightness_row(right, input->right_rows_grey, work.right_luma, width, maxval);
      compose_anaglyph_row(work.left_luma, work.right_luma, work.out, width, plan.offset);
    }
    ppm_writeppmrow(out, work.out, width, maxval, 0);
  }
}

// Output row y takes left row y and right row y + vertical: the view whose
// rows are needed later is held back.
void render_shifted(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  const int rows = pair_view_rows(input);
  // Shifted by the whole height, no row of one view meets the other's.
  const bool views_meet = std::abs(plan.vertical) < input->height;
  for (int row = 0; row < rows; ++row) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    read_view_rows(input, &left, &right);
    if (!views_meet) {
      if (plan.crop) continue;  // nothing is left of the picture
      right = nullptr;
    } else if (plan.vertical > 0) {
      left = push_delayed_row(&r->delay, left);
      if (left == nullptr) continue;
    } else if (plan.vertical < 0) {
      right = push_delayed_row(&r->delay, right);
      if (right == nullptr && plan.crop) continue;
    }
    mix_and_write(r, plan, *input, left, right, out);
  }
  // The last left rows, whose right rows lie below the picture.
  if (views_meet && plan.vertical > 0 && !plan.crop) {
    while (const rgb_pixel* left = take_delayed_row(&r->delay))
      mix_and_write(r, plan, *input, left, nullptr, out);
  }
}

// The right view resampled onto the left view's frame; a crop keeps the
// rows from first_row on.
void render_corrected(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  for (int y = plan.first_row; y < plan.first_row + plan.out_height; ++y) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    corrected_rows(&r->corrected, input, y, &left, &right);
    mix_and_write(r, plan, *input, left, right, out);
  }
  finish_corrected_pair(&r->corrected, input);
}

}  // namespace

void prepare_frame(renderer* r, const frame_plan& plan, const pair_input& input) {
  if (pair_view_rows(&input) == 0) return;
  allocate_work_rows(&r->work, input.width);
  if (plan.corrected)
    begin_corrected_pair(&r->corrected, plan.geometry, {input.width, input.height}, input.maxval);
  else
    reset_row_delay(&r->delay, std::abs(plan.vertical) < input.height ? std::abs(plan.vertical) : 0,
                    input.width);
}

void render_frame(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  if (pair_view_rows(input) == 0) return;
  if (plan.original)
    render_original(r, plan, input, out);
  else if (plan.corrected)
    render_corrected(r, plan, input, out);
  else
    render_shifted(r, plan, input, out);
}
