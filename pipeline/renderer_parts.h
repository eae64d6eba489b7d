// The renderer's ways of making a frame's rows that have a file of their
// own: 8-bit rows read packed (packed_rendering.cpp) and a corrected pair
// (corrected_rendering.cpp); renderer.cpp chooses among them.
#pragma once

#include "frame_plan.h"
#include "pair_input.h"
#include "pair_output.h"
#include "render_state.h"

// What a batch's tasks share.
struct batch_work {
  renderer* r;
  const frame_plan* plan;
  const pair_input* input;
  int first_y;                              // the corrected path's first output row of the batch
  copied_batch* copies;                     // the shifted path's rows
  packed_batch* packed;                     // or its packed rows
  unsigned char** corrected_out = nullptr;  // a corrected 8-bit pair's output rows
};

inline int threads_of(const renderer& r) { return r.pool != nullptr ? worker_count(r.pool) : 1; }

// A batch's rows: 32 with workers, one on the run's thread alone.
inline int batch_of(const renderer& r) { return threads_of(r) > 1 ? batch_rows : 1; }

// Whether the frame's rows go packed: 8-bit rows shifted by whole columns
// and rows, read in turn on this thread.
bool goes_packed(const frame_plan& plan, const pair_input& input);

// The ring and the batches' output rows of a frame that goes packed.
pm_status prepare_ring(renderer* r, const frame_plan& plan, const pair_input& input);
pm_status render_packed(renderer* r, const frame_plan& plan, pair_input* input, frame_output* out);

// A corrected 8-bit pair's packed output rows.
pm_status prepare_corrected_out(renderer* r, int width);
pm_status render_corrected(renderer* r, const frame_plan& plan, pair_input* input,
                           frame_output* out);
