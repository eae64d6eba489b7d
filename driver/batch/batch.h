// --batch: the anaglyph of every pair among many files, each written to
// the output folder, several pairs at once on worker processes.
#pragma once

#include "options.h"

// Runs the batch that options describe and returns the exit status: 1 when
// any pair failed. Each pair is run by run_pair in a process of its own.
int run_batch(const run_options& options);
