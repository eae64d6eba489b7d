// One frame of the anaglyph, from the pair's rows to the output's: the
// original composition, the mixing loop with the views shifted by whole
// columns and rows, or the mixing loop with the right view corrected by a
// view geometry. Where the work pays for threads (8-bit rows read packed, a
// resampled right view, the linear-light methods), batches of output rows
// are made on the worker threads, each row on its own, and written in
// order, so the output is the same for any number of threads; otherwise
// each row is made on the run's own thread as it is read.
#pragma once

#include "corvane.h"
#include "frame_plan.h"
#include "pair_input.h"
#include "pair_output.h"
#include "render_state.h"
#include "worker_pool.h"

// Allocates what the frame needs, before its header is written, so that a
// run that fails there leaves standard output empty.
pm_status prepare_frame(renderer* r, const frame_plan& plan, const pair_input& input);

// Writes the frame's rows (its header is written already).
pm_status render_frame(renderer* r, const frame_plan& plan, pair_input* input, frame_output* out);

// The workers of the run, all the context's threads (pm_threads), started
// here where none are yet: for a part of the run that shares them, such as
// measuring every frame. nullptr on one thread.
pm_status renderer_pool(renderer* r, pm_context* ctx, worker_pool** pool);

// Stops the workers and frees the rows (after a failure too).
void finish_renderer(renderer* r);
