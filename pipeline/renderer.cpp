#include "renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "batch_loop.h"
#include "compose.h"
#include "luminance.h"
#include "renderer_parts.h"

namespace {

rgb_pixel* pixel_row(int width) {
  return static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
}

// Every row of the renderer, as before a first frame.
void free_rows(renderer* r, int threads) {
  if (r->threads != nullptr) {
    for (int k = 0; k < threads; ++k) free_thread_rows(&r->threads[k]);
    pm_freerow(r->threads);
    r->threads = nullptr;
  }
  for (auto& rows : r->corrected_out)
    for (unsigned char*& row : rows) {
      pm_freerow(row);
      row = nullptr;
    }
  r->corrected_out_width = 0;
  for (int i = 0; i < batch_rows; ++i)
    for (rgb_pixel** row :
         {&r->out[i], &r->copies[0].left[i], &r->copies[0].right[i], &r->copies[0].out[i],
          &r->copies[1].left[i], &r->copies[1].right[i], &r->copies[1].out[i]}) {
      pm_freerow(*row);
      *row = nullptr;
    }
  r->capacity = 0;
}

constexpr int light_mixing_threads = 4;

// The workers start with the first frame whose work pays for them: packed
// rows mixed in batches, a resampled right view, the linear-light methods
// and the ghost cancelling.
// The rows of one thread are then made rows of each.
void start_threads_for(renderer* r, const frame_plan& plan, const pair_input& input) {
  if (!(plan.corrected || mixes_heavily(r->mix) || goes_packed(plan, input)) ||
      r->pool != nullptr || pm_threads() <= 1)
    return;
  free_rows(r, 1);
  // Packed rows mixed by the integer matrix are light beside reading them:
  // a few workers keep up with the reading thread, and more would only spin
  // between batches on cores that reading and writing need.
  const bool light = !plan.corrected && !mixes_heavily(r->mix);
  r->pool = start_worker_pool(light ? std::min(pm_threads(), light_mixing_threads) : pm_threads());
}

// Larger rows replace smaller ones, which are freed, so that a stream of
// frames holds only the rows of its widest.
void allocate_rows(renderer* r, int width) {
  const int threads = threads_of(*r);
  if (r->threads == nullptr) {
    r->threads = static_cast<thread_rows*>(pm_allocrow(threads, sizeof(thread_rows)));
    std::fill(r->threads, r->threads + threads, thread_rows{});
  }
  if (width <= r->capacity) return;
  // A batch's rows: one when the run has one thread, which makes each row
  // as it reads it.
  const int batch = batch_of(*r);
  for (int i = 0; i < batch; ++i) {
    pm_freerow(r->out[i]);
    r->out[i] = pixel_row(width);
    if (mixes_heavily(r->mix) && threads > 1)
      for (copied_batch& c : r->copies)
        for (rgb_pixel** row : {&c.left[i], &c.right[i], &c.out[i]}) {
          pm_freerow(*row);
          *row = pixel_row(width);
        }
  }
  r->capacity = width;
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
void prepare_tables(renderer* r, unsigned maxval) {
  if (!(r->mix.colour_science || r->mix.cancels_crosstalk) || r->tables_maxval == maxval) return;
  for (void* table : {static_cast<void*>(r->decode_table), static_cast<void*>(r->threshold_table),
                      static_cast<void*>(r->bin_table)})
    pm_freerow(table);
  const srgb_table_sizes sizes = srgb_table_sizes_for(maxval);
  r->decode_table = static_cast<float*>(pm_allocrow(sizes.decode, sizeof(float)));
  r->threshold_table = static_cast<double*>(pm_allocrow(sizes.thresholds, sizeof(double)));
  r->bin_table = static_cast<uint16_t*>(pm_allocrow(sizes.bins, sizeof(uint16_t)));
  build_srgb_tables(&r->mix.colour.tables, maxval, r->decode_table, r->threshold_table,
                    r->bin_table);
  r->mix.crosstalk.tables = r->mix.colour.tables;
  if (r->mix.cancels_crosstalk && maxval == 255) {
    if (r->packed_encoding == nullptr)
      r->packed_encoding = static_cast<uint8_t*>(pm_allocrow(packed_encoding_size, 1));
    build_packed_encoding(r->mix.colour.tables, r->packed_encoding);
    r->mix.crosstalk.packed_encoding = r->packed_encoding;
  }
  r->tables_maxval = maxval;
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
void render_original(renderer* r, const frame_plan& plan, pair_input* input, frame_output* out) {
  const int width = input->width;
  const unsigned maxval = input->maxval;
  thread_rows& t = r->threads[0];
  rgb_pixel* row = r->out[0];
  const int rows = pair_view_rows(input);
  for (int y = 0; y < rows; ++y) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    read_view_rows(input, &left, &right);
    if (input->left_rows_grey && input->right_rows_grey) {
      // Both rows are their own brightness: composed in one pass.
      compose_anaglyph_row_of_grey(left, right, row, width, plan.offset);
    } else {
      brightness_row(left, input->left_rows_grey, t.left_luma, width, maxval);
      brightness_row(right, input->right_rows_grey, t.right_luma, width, maxval);
      compose_anaglyph_row(t.left_luma, t.right_luma, row, width, plan.offset);
    }
    output_pixel_row(out, row);
  }
}

void write_pixel_rows(rgb_pixel* const* rows, int count, frame_output* out) {
  for (int i = 0; i < count; ++i) output_pixel_row(out, rows[i]);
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
void render_shifted(renderer* r, const frame_plan& plan, pair_input* input, frame_output* out) {
  const rgb_pixel* left;
  const rgb_pixel* right;
  if (r->pool == nullptr || !mixes_heavily(r->mix)) {
    while (next_shifted_rows(&r->shifted, input, &left, &right)) {
      mix_pixel_row(r->mix, plan.placement, plan.out_width, *input, r->threads[0], left, right,
                    r->out[0]);
      write_pixel_rows(r->out, 1, out);
    }
    return;
  }
  const size_t row_bytes = static_cast<size_t>(input->width) * sizeof(rgb_pixel);
  batch_work work[2] = {{r, &plan, input, 0, &r->copies[0], nullptr},
                        {r, &plan, input, 0, &r->copies[1], nullptr}};
  void* const contexts[2] = {&work[0], &work[1]};
  // Two files, row for row, are read straight into the batch.
  const bool straight = plan.vertical == 0 && reads_rows_straight(input);
  const int rows = pair_view_rows(input);
  int read = 0;
  const auto gather = [&](int k) {
    copied_batch& c = r->copies[k];
    for (c.count = 0; c.count < batch_rows; ++c.count) {
      if (straight) {
        if (read == rows) break;
        read_view_rows_into(input, c.left[c.count], c.right[c.count]);
        c.has_right[c.count] = true;
        ++read;
        continue;
      }
      if (!next_shifted_rows(&r->shifted, input, &left, &right)) break;
      std::memcpy(c.left[c.count], left, row_bytes);
      c.has_right[c.count] = right != nullptr;
      if (right != nullptr) std::memcpy(c.right[c.count], right, row_bytes);
    }
    return c.count;
  };
  const auto write = [&](int k) { write_pixel_rows(r->copies[k].out, r->copies[k].count, out); };
  run_batches(r->pool, true, mix_copied_row, contexts, gather, write);
}

}  // namespace

void prepare_frame(renderer* r, const frame_plan& plan, const pair_input& input) {
  if (pair_view_rows(&input) == 0) return;
  start_threads_for(r, plan, input);
  // Both views' rows side by side in each output row, for --output-layout.
  // (output_layout_fault keeps twice the width within an int.)
  allocate_rows(r, r->mix.pair_out ? 2 * input.width : input.width);
  const row_needs needs = needs_of(*r, plan, input);
  for (int k = 0; k < threads_of(*r); ++k) ensure_thread_rows(&r->threads[k], input.width, needs);
  prepare_tables(r, input.maxval);
  const int batch = batch_of(*r);
  if (plan.corrected) {
    // A pipeline holds the rows of two batches.
    const bool pipeline = input.maxval <= 255 && batch > 1;
    begin_corrected_pair(&r->corrected, plan.left_geometry, plan.geometry,
                         {input.width, input.height}, input.maxval, pipeline ? 2 * batch : batch);
    if (input.maxval <= 255) prepare_corrected_out(r, input.width);
  } else if (goes_packed(plan, input)) {
    prepare_ring(r, plan, input);
  } else if (!plan.original) {
    begin_shifted_rows(&r->shifted, plan.vertical, plan.crop, input);
  }
}

void render_frame(renderer* r, const frame_plan& plan, pair_input* input, frame_output* out) {
  if (pair_view_rows(input) == 0) return;
  if (plan.original)
    render_original(r, plan, input, out);
  else if (plan.corrected)
    render_corrected(r, plan, input, out);
  else if (goes_packed(plan, *input))
    render_packed(r, plan, input, out);
  else
    render_shifted(r, plan, input, out);
}

worker_pool* renderer_pool(renderer* r) {
  if (r->pool == nullptr && pm_threads() > 1) {
    free_rows(r, threads_of(*r));
    r->pool = start_worker_pool(pm_threads());
  }
  return r->pool;
}

void finish_renderer(renderer* r) {
  if (r->pool != nullptr) stop_worker_pool(r->pool);
  r->pool = nullptr;
}
