/*
 * Compares a finished anaglyph with the pair it was made from and prints its mean scores. The
 * picture's size is checked against the plan, then rows move in batches: gather copies them in,
 * score_task scores each on its own, and add_up folds the sums into one total. One batch is reused
 * throughout, so its room does not grow with the picture's height. The total is divided by the
 * pixels scored only at the end.
 */
#include "evaluate.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "anaglyph_score.h"
#include "batch_loop.h"
#include "room_taker.h"
#include "shifted_rows.h"
#include "srgb.h"
#include "status.h"

namespace {

// Rows scored at once.
constexpr int score_batch_rows = 32;

// Entry v holds the linear light of sample v, so a sample indexes the table directly: with maxval
// 255 there are 256 entries, the last for 255 / 255 = 1. The taker owns the table; nullptr means
// that it had no room.
double* decoding_of(room_taker* taker, unsigned maxval) {
  auto* table = taker->take<double>(static_cast<size_t>(maxval) + 1);
  if (table != nullptr)
    for (unsigned v = 0; v <= maxval; ++v) table[v] = srgb_decode(static_cast<double>(v) / maxval);
  return table;
}

// A batch of rows to score: copies of the views' and the anaglyph's rows,
// each row's sums apart, so that they add up in row order whatever the
// number of threads.
struct score_batch {
  const eye_model* eyes;
  const crosstalk_cancel* leak;
  bool left_first;
  score_decoding decode;
  int view_width, out_width;
  view_placement placement;
  rgb_pixel* left[score_batch_rows];
  rgb_pixel* right[score_batch_rows];
  rgb_pixel* anaglyph[score_batch_rows];
  // False where the views gave no right row; right[i] may then still hold a row of an earlier
  // batch and must not be read.
  bool has_right[score_batch_rows];
  score_sums sums[score_batch_rows];
  rgb_pixel* map[score_batch_rows];  // each row's scores drawn, for a map
};

// Touches only slot i of the batch's rows and sums, so tasks can run at once without a lock.
void score_task(void* context, int i, int) {
  auto* b = static_cast<score_batch*>(context);
  // The slot still holds the sums of the batch before.
  b->sums[i] = score_sums{};
  score_row(*b->eyes, b->left_first, b->decode, b->left[i], b->has_right[i] ? b->right[i] : nullptr,
            b->view_width, b->anaglyph[i], b->out_width, b->placement, &b->sums[i], b->leak,
            b->map[i]);
}

}  // namespace

namespace {

// Scores the picture's rows against the views'; total holds the sums.
pm_status score_rows(const frame_plan& plan, pair_input* input, pm_stream* picture,
                     const pm_header& h, score_batch* b, worker_pool* pool, pm_stream* map,
                     score_sums* total) {
  shifted_rows views;
  // A failure is kept, not returned, so that the views are released below.
  pm_status status = begin_shifted_rows(&views, plan.vertical, plan.crop, *input);
  const size_t view_bytes = static_cast<size_t>(input->width) * sizeof(rgb_pixel);
  int gathered = 0;
  const auto gather = [&](int, int* tasks) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    // A last batch may be short: 70 rows from the views make batches of 32, 32 and 6. add_up reads
    // the same count.
    for (gathered = 0; gathered < score_batch_rows; ++gathered) {
      bool more = false;
      RETURN_IF_FAILED(next_shifted_rows(&views, input, &left, &right, &more));
      if (!more) break;
      std::memcpy(b->left[gathered], left, view_bytes);
      b->has_right[gathered] = right != nullptr;
      if (right != nullptr) std::memcpy(b->right[gathered], right, view_bytes);
      // Read only once the views have given a row, which keeps the picture's rows in step with
      // theirs.
      RETURN_IF_FAILED(ppm_readrow(picture, b->anaglyph[gathered], h.width));
    }
    *tasks = gathered;
    return pm_ok;
  };
  const auto add_up = [&](int) {
    for (int i = 0; i < gathered; ++i) {
      total->delta_e_first += b->sums[i].delta_e_first;
      total->delta_e_other += b->sums[i].delta_e_other;
      total->rivalry += b->sums[i].rivalry;
      total->pixels += b->sums[i].pixels;
      // Map rows are written here, not in the tasks, so that they reach the stream in order.
      if (map != nullptr) RETURN_IF_FAILED(ppm_writerow(map, b->map[i], h.width));
    }
    return pm_ok;
  };
  // Both entries are the same batch, so it must be added up before the next rows are gathered into
  // it.
  void* const contexts[2] = {b, b};
  if (status == pm_ok) status = run_batches(pool, false, score_task, contexts, gather, add_up);
  release_shifted_rows(&views);
  return status;
}

}  // namespace

pm_status evaluate_anaglyph(const frame_plan& plan, pair_input* input, const display_data& display,
                            bool left_first, const char* path, worker_pool* pool, pm_stream* out,
                            const crosstalk_cancel* leak, pm_stream* map) {
  pm_context* ctx = input->context;
  pm_stream* picture = nullptr;
  RETURN_IF_FAILED(pm_openread(ctx, path, &picture));
  pm_header h;
  pm_status status = ppm_readheader(picture, &h);
  // Scoring goes by the plan's width while the rows are taken and read by the header's, so the two
  // must agree before any row is scored.
  if (status == pm_ok && (h.width != plan.out_width || h.height != plan.out_height))
    status = pm_fail(ctx, pm_misuse,
                     "%s is %dx%d, but the anaglyph of this pair is %dx%d: give the offset and "
                     "options it was made with",
                     pm_streamname(picture), h.width, h.height, plan.out_width, plan.out_height);
  // The batch keeps a pointer to this, so it must outlive score_rows.
  const eye_model eyes = eye_model_of(display);
  room_taker taker(ctx);
  auto* b = taker.take<score_batch>(1);
  // The views and the picture may differ in maxval, so each gets its own decoding table. A failed
  // take is reported by taker.status() below.
  if (b != nullptr) {
    *b = score_batch{&eyes,
                     leak,
                     left_first,
                     {decoding_of(&taker, input->maxval), decoding_of(&taker, h.maxval)},
                     input->width,
                     plan.out_width,
                     plan.placement,
                     {},
                     {},
                     {},
                     {},
                     {},
                     {}};
    for (int i = 0; i < score_batch_rows; ++i) {
      b->left[i] = taker.take<rgb_pixel>(static_cast<size_t>(input->width));
      b->right[i] = taker.take<rgb_pixel>(static_cast<size_t>(input->width));
      b->anaglyph[i] = taker.take<rgb_pixel>(static_cast<size_t>(h.width));
      b->map[i] = map != nullptr ? taker.take<rgb_pixel>(static_cast<size_t>(h.width)) : nullptr;
    }
  }
  if (status == pm_ok) status = taker.status();
  // Written only after the size and room checks, so that a picture of the wrong size puts nothing
  // in the map.
  if (status == pm_ok && map != nullptr)
    status = ppm_writeheader(map, h.width, h.height, 255, false);
  score_sums total;
  if (status == pm_ok) status = score_rows(plan, input, picture, h, b, pool, map, &total);
  pm_closestream(picture);
  RETURN_IF_FAILED(status);
  // Also keeps the means below from dividing by zero.
  if (total.pixels == 0)
    return pm_fail(ctx, pm_misuse, "the views share no pixel at this offset: nothing to score");
  char line[200];
  // Sums become means per scored pixel: a sum of 500 over 200 pixels prints as 2.5000.
  std::snprintf(line, sizeof line, "delta_e_first=%.4f delta_e_other=%.4f rivalry=%.4f\n",
                total.delta_e_first / total.pixels, total.delta_e_other / total.pixels,
                total.rivalry / total.pixels);
  return pm_writetext(out, line);
}
