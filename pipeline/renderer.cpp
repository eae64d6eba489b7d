#include "renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "batch_loop.h"
#include "compose.h"
#include "luminance.h"
#include "renderer_parts.h"
#include "status.h"

namespace {

pm_status pixel_row(renderer* r, rgb_pixel** row, int width) {
  pm_freerows(r->context, *row);
  *row = nullptr;
  return pm_allocrows(r->context, static_cast<size_t>(width), row);
}

// Every row of the renderer, as before a first frame.
void free_rows(renderer* r, int threads) {
  pm_context* ctx = r->context;
  if (r->threads != nullptr) {
    for (int k = 0; k < threads; ++k) free_thread_rows(ctx, &r->threads[k]);
    pm_freerows(ctx, r->threads);
    r->threads = nullptr;
  }
  for (auto& rows : r->corrected_out)
    for (unsigned char*& row : rows) {
      pm_freerows(ctx, row);
      row = nullptr;
    }
  r->corrected_out_width = 0;
  for (int i = 0; i < batch_rows; ++i)
    for (rgb_pixel** row :
         {&r->out[i], &r->copies[0].left[i], &r->copies[0].right[i], &r->copies[0].out[i],
          &r->copies[1].left[i], &r->copies[1].right[i], &r->copies[1].out[i]}) {
      pm_freerows(ctx, *row);
      *row = nullptr;
    }
  r->capacity = 0;
}

constexpr int light_mixing_threads = 4;

// The workers start with the first frame whose work pays for them: packed
// rows mixed in batches, a resampled right view, the linear-light methods
// and the ghost cancelling.
// The rows of one thread are then made rows of each.
pm_status start_threads_for(renderer* r, const frame_plan& plan, const pair_input& input) {
  const int threads = pm_threads(r->context);
  if (!(plan.corrected || mixes_heavily(r->mix) || goes_packed(plan, input)) ||
      r->pool != nullptr || threads <= 1)
    return pm_ok;
  free_rows(r, 1);
  // Packed rows mixed by the integer matrix are light beside reading them:
  // a few workers keep up with the reading thread, and more would only spin
  // between batches on cores that reading and writing need.
  const bool light = !plan.corrected && !mixes_heavily(r->mix);
  return start_worker_pool(r->context, light ? std::min(threads, light_mixing_threads) : threads,
                           &r->pool);
}

// Larger rows replace smaller ones, which are freed, so that a stream of
// frames holds only the rows of its widest.
pm_status allocate_rows(renderer* r, int width) {
  const int threads = threads_of(*r);
  if (r->threads == nullptr) {
    RETURN_IF_FAILED(pm_allocrows(r->context, static_cast<size_t>(threads), &r->threads));
    std::fill(r->threads, r->threads + threads, thread_rows{});
  }
  if (width <= r->capacity) return pm_ok;
  r->capacity = 0;
  // A batch's rows: one when the run has one thread, which makes each row
  // as it reads it.
  const int batch = batch_of(*r);
  for (int i = 0; i < batch; ++i) {
    RETURN_IF_FAILED(pixel_row(r, &r->out[i], width));
    if (mixes_heavily(r->mix) && threads > 1)
      for (copied_batch& c : r->copies)
        for (rgb_pixel** row : {&c.left[i], &c.right[i], &c.out[i]})
          RETURN_IF_FAILED(pixel_row(r, row, width));
  }
  r->capacity = width;
  return pm_ok;
}

// The rows each worker makes this frame's rows in: only those its way of
// making them takes.
row_needs needs_of(const renderer& r, const frame_plan& plan, const pair_input& input) {
  if (plan.original) {
    row_needs needs;
    needs.brightness = true;
    return needs;
  }
  const bool packed = plan.corrected ? input.maxval <= 255 : goes_packed(plan, input);
  row_needs needs = mixing_needs(r.mix, packed);
  if (plan.corrected) (packed ? needs.corrected_packed : needs.corrected_pixels) = true;
  return needs;
}

// The sRGB tables of the frame's maxval (for the linear-light methods and
// the ghost cancelling), made anew when it changes.
pm_status prepare_tables(renderer* r, unsigned maxval) {
  if (!(r->mix.colour_science || r->mix.cancels_crosstalk) || r->tables_maxval == maxval)
    return pm_ok;
  pm_context* ctx = r->context;
  for (void* table : {static_cast<void*>(r->decode_table), static_cast<void*>(r->threshold_table),
                      static_cast<void*>(r->bin_table)})
    pm_freerows(ctx, table);
  r->decode_table = nullptr;
  r->threshold_table = nullptr;
  r->bin_table = nullptr;
  r->tables_maxval = 0;
  const srgb_table_sizes sizes = srgb_table_sizes_for(maxval);
  RETURN_IF_FAILED(pm_allocrows(ctx, sizes.decode, &r->decode_table));
  RETURN_IF_FAILED(pm_allocrows(ctx, sizes.thresholds, &r->threshold_table));
  RETURN_IF_FAILED(pm_allocrows(ctx, sizes.bins, &r->bin_table));
  build_srgb_tables(&r->mix.colour.tables, maxval, r->decode_table, r->threshold_table,
                    r->bin_table);
  r->mix.crosstalk.tables = r->mix.colour.tables;
  if (r->mix.cancels_crosstalk && maxval == 255) {
    if (r->packed_encoding == nullptr)
      RETURN_IF_FAILED(pm_allocrows(ctx, packed_encoding_size, &r->packed_encoding));
    build_packed_encoding(r->mix.colour.tables, r->packed_encoding);
    r->mix.crosstalk.packed_encoding = r->packed_encoding;
  }
  r->tables_maxval = maxval;
  return pm_ok;
}

// A grey row (a PGM or PBM row) is its own brightness: no lookups needed.
void brightness_row(const rgb_pixel* row, bool grey_row, uint32_t* luma, int width,
                    unsigned maxval) {
  if (grey_row)
    to_luma_row_of_grey(row, luma, width);
  else
    to_luma_row(row, luma, width, maxval);
}

// Brightness rows and compose_anaglyph_row, as the tool always made them.
pm_status render_original(renderer* r, const frame_plan& plan, pair_input* input,
                          frame_output* out) {
  const int width = input->width;
  const unsigned maxval = input->maxval;
  thread_rows& t = r->threads[0];
  rgb_pixel* row = r->out[0];
  const int rows = pair_view_rows(input);
  for (int y = 0; y < rows; ++y) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    RETURN_IF_FAILED(read_view_rows(input, &left, &right));
    if (input->left_rows_grey && input->right_rows_grey) {
      // Both rows are their own brightness: composed in one pass.
      compose_anaglyph_row_of_grey(left, right, row, width, plan.offset);
    } else {
      brightness_row(left, input->left_rows_grey, t.left_luma, width, maxval);
      brightness_row(right, input->right_rows_grey, t.right_luma, width, maxval);
      compose_anaglyph_row(t.left_luma, t.right_luma, row, width, plan.offset);
    }
    RETURN_IF_FAILED(output_pixel_row(out, row));
  }
  return pm_ok;
}

pm_status write_pixel_rows(rgb_pixel* const* rows, int count, frame_output* out) {
  for (int i = 0; i < count; ++i) RETURN_IF_FAILED(output_pixel_row(out, rows[i]));
  return pm_ok;
}

void mix_copied_row(void* context, int i, int worker) {
  auto* w = static_cast<batch_work*>(context);
  const copied_batch& c = *w->copies;
  mix_pixel_row(w->r->mix, w->plan->placement, w->plan->out_width, *w->input, w->r->threads[worker],
                c.left[i], c.has_right[i] ? c.right[i] : nullptr, c.out[i]);
}

// Mixing pixel rows is light beside reading them: each row is made on this
// thread as it is read (handed to the workers, 12-byte rows cost more to
// move between caches than to mix). The linear-light methods' rows are
// not: they are copied into batches for the worker threads.
pm_status render_shifted(renderer* r, const frame_plan& plan, pair_input* input,
                         frame_output* out) {
  const rgb_pixel* left;
  const rgb_pixel* right;
  if (r->pool == nullptr || !mixes_heavily(r->mix)) {
    for (;;) {
      bool more = false;
      RETURN_IF_FAILED(next_shifted_rows(&r->shifted, input, &left, &right, &more));
      if (!more) return pm_ok;
      mix_pixel_row(r->mix, plan.placement, plan.out_width, *input, r->threads[0], left, right,
                    r->out[0]);
      RETURN_IF_FAILED(write_pixel_rows(r->out, 1, out));
    }
  }
  const size_t row_bytes = static_cast<size_t>(input->width) * sizeof(rgb_pixel);
  batch_work work[2] = {{r, &plan, input, 0, &r->copies[0], nullptr},
                        {r, &plan, input, 0, &r->copies[1], nullptr}};
  void* const contexts[2] = {&work[0], &work[1]};
  // Two files, row for row, are read straight into the batch.
  const bool straight = plan.vertical == 0 && reads_rows_straight(input);
  const int rows = pair_view_rows(input);
  int read = 0;
  const auto gather = [&](int k, int* tasks) {
    copied_batch& c = r->copies[k];
    for (c.count = 0; c.count < batch_rows; ++c.count) {
      if (straight) {
        if (read == rows) break;
        RETURN_IF_FAILED(read_view_rows_into(input, c.left[c.count], c.right[c.count]));
        c.has_right[c.count] = true;
        ++read;
        continue;
      }
      bool more = false;
      RETURN_IF_FAILED(next_shifted_rows(&r->shifted, input, &left, &right, &more));
      if (!more) break;
      std::memcpy(c.left[c.count], left, row_bytes);
      c.has_right[c.count] = right != nullptr;
      if (right != nullptr) std::memcpy(c.right[c.count], right, row_bytes);
    }
    *tasks = c.count;
    return pm_ok;
  };
  const auto write = [&](int k) {
    return write_pixel_rows(r->copies[k].out, r->copies[k].count, out);
  };
  return run_batches(r->pool, true, mix_copied_row, contexts, gather, write);
}

}  // namespace

pm_status prepare_frame(renderer* r, const frame_plan& plan, const pair_input& input) {
  r->context = input.context;
  if (pair_view_rows(&input) == 0) return pm_ok;
  RETURN_IF_FAILED(start_threads_for(r, plan, input));
  // Both views' rows side by side in each output row, for --output-layout.
  // (output_layout_fault keeps twice the width within an int.)
  RETURN_IF_FAILED(allocate_rows(r, r->mix.pair_out ? 2 * input.width : input.width));
  const row_needs needs = needs_of(*r, plan, input);
  for (int k = 0; k < threads_of(*r); ++k)
    RETURN_IF_FAILED(ensure_thread_rows(r->context, &r->threads[k], input.width, needs));
  RETURN_IF_FAILED(prepare_tables(r, input.maxval));
  const int batch = batch_of(*r);
  if (plan.corrected) {
    // A pipeline holds the rows of two batches.
    const bool pipeline = input.maxval <= 255 && batch > 1;
    RETURN_IF_FAILED(begin_corrected_pair(r->context, &r->corrected, plan.left_geometry,
                                          plan.geometry, {input.width, input.height}, input.maxval,
                                          pipeline ? 2 * batch : batch));
    if (input.maxval <= 255) RETURN_IF_FAILED(prepare_corrected_out(r, input.width));
    return pm_ok;
  }
  if (goes_packed(plan, input)) return prepare_ring(r, plan, input);
  if (!plan.original) return begin_shifted_rows(&r->shifted, plan.vertical, plan.crop, input);
  return pm_ok;
}

pm_status render_frame(renderer* r, const frame_plan& plan, pair_input* input, frame_output* out) {
  if (pair_view_rows(input) == 0) return pm_ok;
  if (plan.original) return render_original(r, plan, input, out);
  if (plan.corrected) return render_corrected(r, plan, input, out);
  if (goes_packed(plan, *input)) return render_packed(r, plan, input, out);
  return render_shifted(r, plan, input, out);
}

pm_status renderer_pool(renderer* r, pm_context* ctx, worker_pool** pool) {
  r->context = ctx;
  if (r->pool == nullptr && pm_threads(ctx) > 1) {
    free_rows(r, threads_of(*r));
    RETURN_IF_FAILED(start_worker_pool(ctx, pm_threads(ctx), &r->pool));
  }
  *pool = r->pool;
  return pm_ok;
}

void finish_renderer(renderer* r) {
  const int threads = threads_of(*r);
  if (r->pool != nullptr) stop_worker_pool(r->pool);
  r->pool = nullptr;
  if (r->context == nullptr) return;
  free_rows(r, threads);
  pm_context* ctx = r->context;
  for (void* table : {static_cast<void*>(r->decode_table), static_cast<void*>(r->threshold_table),
                      static_cast<void*>(r->bin_table), static_cast<void*>(r->packed_encoding),
                      static_cast<void*>(r->ring.rooms), static_cast<void*>(r->ring.left),
                      static_cast<void*>(r->ring.right)})
    pm_freerows(ctx, table);
  for (packed_batch& b : r->packed)
    for (unsigned char*& row : b.out) pm_freerows(ctx, row);
  release_corrected_pair(&r->corrected);
  release_shifted_rows(&r->shifted);
  // Finished, as if new: a second call does nothing.
  const mixing mix = r->mix;
  *r = renderer{};
  r->mix = mix;
}
