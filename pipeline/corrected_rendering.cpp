// The right view resampled onto the left view's frame, a batch of output
// rows at a time once the input is read as far as they need; a crop keeps
// the rows from first_row on. 8-bit rows stay packed, three bytes a pixel,
// from the file to the output, and with workers they go through a
// pipeline: while the workers make one batch, this thread writes the batch
// before it and reads the rows of the next (the rings hold two batches'
// rows for that). 16-bit rows are made a batch at a time.
#include <algorithm>

#include "batch_loop.h"
#include "renderer_parts.h"
#include "status.h"

namespace {

void correct_and_mix_row(void* context, int i, int worker) {
  auto* w = static_cast<batch_work*>(context);
  thread_rows& t = w->r->threads[worker];
  const bool reached = corrected_rows_at(w->r->corrected, w->first_y + i, t.left, t.right);
  mix_pixel_row(w->r->mix, w->plan->placement, w->plan->out_width, *w->input, t, t.left,
                reached ? t.right : nullptr, w->r->out[i]);
}

void correct_and_mix_packed_row(void* context, int i, int worker) {
  auto* w = static_cast<batch_work*>(context);
  thread_rows& t = w->r->threads[worker];
  const unsigned char* left;
  const bool reached = corrected_packed_rows_at(w->r->corrected, w->first_y + i, &left,
                                                t.left_corrected, t.right_corrected);
  mix_packed_columns(w->r->mix, w->plan->placement, *w->input, t, left,
                     reached ? t.right_corrected : nullptr, w->corrected_out[i], w->plan->out_width,
                     0, w->plan->out_width);
}

}  // namespace

pm_status prepare_corrected_out(renderer* r, int width) {
  if (width <= r->corrected_out_width) return pm_ok;
  const bool workers = threads_of(*r) > 1;
  r->corrected_out_width = 0;
  for (int k = 0; k < (workers ? 2 : 1); ++k)
    for (int i = 0; i < (workers ? batch_rows : 1); ++i) {
      pm_freerows(r->context, r->corrected_out[k][i]);
      r->corrected_out[k][i] = nullptr;
      RETURN_IF_FAILED(pm_allocrows(r->context,
                                    static_cast<size_t>(width) * (r->mix.pair_out ? 6 : 3),
                                    &r->corrected_out[k][i]));
    }
  r->corrected_out_width = width;
  return pm_ok;
}

pm_status render_corrected(renderer* r, const frame_plan& plan, pair_input* input,
                           frame_output* out) {
  const int batch = batch_of(*r);
  const int end = plan.first_row + plan.out_height;
  const bool packed = input->maxval <= 255;
  batch_work work[2] = {{r, &plan, input, 0, nullptr, nullptr, r->corrected_out[0]},
                        {r, &plan, input, 0, nullptr, nullptr, r->corrected_out[1]}};
  void* const contexts[2] = {&work[0], &work[1]};
  int counts[2] = {0, 0};
  bool written[2] = {true, true};  // a batch gathered and not yet written is still in flight
  int next_row = plan.first_row;
  const auto gather = [&](int k, int* tasks) {
    *tasks = 0;
    const int y0 = next_row, count = std::min(batch, end - y0);
    if (count <= 0) return pm_ok;
    for (int y = y0; y < y0 + count; ++y) RETURN_IF_FAILED(read_for_row(&r->corrected, input, y));
    // The batch in flight still needs its rows.
    const int first_held = written[1 - k] ? y0 : work[1 - k].first_y;
    for (int y = first_held; y < y0 + count; ++y)
      if (!rows_held(r->corrected, y))
        return pm_fail(r->context, pm_misuse,
                       "internal error: the rows of output row %d are not all held", y);
    work[k].first_y = y0;
    counts[k] = count;
    written[k] = false;
    next_row += count;
    *tasks = count;
    return pm_ok;
  };
  const auto write = [&](int k) {
    for (int i = 0; i < counts[k]; ++i)
      RETURN_IF_FAILED(packed ? output_packed_row(out, r->corrected_out[k][i])
                              : output_pixel_row(out, r->out[i]));
    written[k] = true;
    return pm_ok;
  };
  // 16-bit rows are made into the one batch of pixel rows, a batch at a time.
  RETURN_IF_FAILED(run_batches(r->pool, packed,
                               packed ? correct_and_mix_packed_row : correct_and_mix_row, contexts,
                               gather, write));
  return finish_corrected_pair(&r->corrected, input);
}
