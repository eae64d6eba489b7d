// The run of films: one film holding both views (with a layout, given or
// signalled), or one film for each eye, made into a film or PPM frames.
#pragma once

#include "run_options.h"

// Whether the options' inputs are films: false where none is; a film beside
// a picture, a film without the layout of its two views, or a film where a
// picture must be fails.
pm_status inputs_are_films(pm_context* ctx, const run_options& options, bool* films);

// Runs them: decoded, each frame made as run_pair makes frames, encoded
// into the -o film (or PPM frames on standard output).
pm_status run_films(pm_context* ctx, run_options options, run_result* result);
