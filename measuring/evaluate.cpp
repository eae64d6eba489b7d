/*
 * Scores a finished anaglyph against its pair and prints mean scores per shared pixel. Rows pass
 * through one batch: gather copies shifted view rows and the anaglyph's matching rows into it,
 * score_task scores each row into its own slot, and add_up sums the slots and writes any map rows
 * in order. The total is divided only once all batches are done.
 */
#include "evaluate.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "anaglyph_score.h"
#include "batch_loop.h"
#include "shifted_rows.h"
#include "srgb.h"

namespace {

// Rows scored at once.
constexpr int score_batch_rows = 32;

// A table indexed by the raw sample, which must not exceed maxval: with maxval 255, sample 51
// finds srgb_decode(0.2). The views and the anaglyph get one each, as their maxvals may differ.
double* decoding_of(unsigned maxval) {
  auto* table = static_cast<double*>(pm_allocrow(maxval + 1, sizeof(double)));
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
  bool has_right[score_batch_rows];
  score_sums sums[score_batch_rows];
  rgb_pixel* map[score_batch_rows];  // each row's scores drawn, for a map
};

// Clears the slot's sums first, since slots are reused from batch to batch. It writes only to slot
// i, so tasks for different rows need no lock.
void score_task(void* context, int i, int) {
  auto* b = static_cast<score_batch*>(context);
  b->sums[i] = score_sums{};
  score_row(*b->eyes, b->left_first, b->decode, b->left[i], b->has_right[i] ? b->right[i] : nullptr,
            b->view_width, b->anaglyph[i], b->out_width, b->placement, &b->sums[i], b->leak,
            b->map[i]);
}

}  // namespace

void evaluate_anaglyph(const frame_plan& plan, pair_input* input, const display_data& display,
                       bool left_first, const char* path, worker_pool* pool, pm_stream* out,
                       const crosstalk_cancel* leak, pm_stream* map) {
  pm_stream* picture = pm_openr(path);
  int width, height, format;
  unsigned maxval;
  ppm_readppminit(picture, &width, &height, &maxval, &format);
  // Rows are compared by position, so a picture of another size cannot be scored; past this check
  // width equals plan.out_width.
  if (width != plan.out_width || height != plan.out_height)
    pm_errorf(
        "%s is %dx%d, but the anaglyph of this pair is %dx%d: give the offset and options "
        "it was made with",
        pm_streamname(picture), width, height, plan.out_width, plan.out_height);
  const eye_model eyes = eye_model_of(display);
  auto* b = static_cast<score_batch*>(pm_allocrow(1, sizeof(score_batch)));
  *b = score_batch{&eyes,
                   leak,
                   left_first,
                   {decoding_of(input->maxval), decoding_of(maxval)},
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
    b->left[i] = static_cast<rgb_pixel*>(pm_allocrow(input->width, sizeof(rgb_pixel)));
    b->right[i] = static_cast<rgb_pixel*>(pm_allocrow(input->width, sizeof(rgb_pixel)));
    b->anaglyph[i] = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
    b->map[i] =
        map != nullptr ? static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel))) : nullptr;
  }
  if (map != nullptr) ppm_writeppminit(map, width, height, 255, 0);
  shifted_rows views;
  begin_shifted_rows(&views, plan.vertical, plan.crop, *input);
  const size_t view_bytes = static_cast<size_t>(input->width) * sizeof(rgb_pixel);
  score_sums total;
  int gathered = 0;
  // A picture row is read only once a view row has come, which keeps the two in step. With 70 rows
  // the batches hold 32, 32 and 6.
  const auto gather = [&](int) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    for (gathered = 0; gathered < score_batch_rows; ++gathered) {
      if (!next_shifted_rows(&views, input, &left, &right)) break;
      std::memcpy(b->left[gathered], left, view_bytes);
      b->has_right[gathered] = right != nullptr;
      if (right != nullptr) std::memcpy(b->right[gathered], right, view_bytes);
      ppm_readppmrow(picture, b->anaglyph[gathered], width, maxval, format);
    }
    return gathered;
  };
  // Goes by the gathered count of the latest gather, so it must run before the next one.
  const auto add_up = [&](int) {
    for (int i = 0; i < gathered; ++i) {
      total.delta_e_first += b->sums[i].delta_e_first;
      total.delta_e_other += b->sums[i].delta_e_other;
      total.rivalry += b->sums[i].rivalry;
      total.pixels += b->sums[i].pixels;
      if (map != nullptr) ppm_writeppmrow(map, b->map[i], width, 255, 0);
    }
  };
  // Both contexts are the same batch: its rows must be scored and added up before gather
  // overwrites them.
  void* const contexts[2] = {b, b};
  run_batches(pool, false, score_task, contexts, gather, add_up);
  release_shifted_rows(&views);
  pm_close(picture);
  // The means below divide by this count, which stays zero where no pixel is shared.
  if (total.pixels == 0) pm_errorf("the views share no pixel at this offset: nothing to score");
  char line[200];
  // Sums become means here: a rivalry sum of 30 over 20 pixels prints as 1.5000.
  std::snprintf(line, sizeof line, "delta_e_first=%.4f delta_e_other=%.4f rivalry=%.4f\n",
                total.delta_e_first / total.pixels, total.delta_e_other / total.pixels,
                total.rivalry / total.pixels);
  pm_writetext(out, line);
}
