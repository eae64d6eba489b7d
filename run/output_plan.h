// Every file a run will write, planned before any is written and checked
// against every file it reads.
#pragma once

#include <string>
#include <vector>

#include "run_options.h"

// The files the options name to be read: the operands, --matrix,
// --display and --evaluate's files.
std::vector<std::string> files_read(const run_options& options);

// The files the run will write: the anaglyph (or the measurement, the
// score, the chart, the film), each --output-layout=separate view, the
// --measure and --evaluate-map pictures. Standard output is not among them.
std::vector<std::string> files_written(const run_options& options);

// Fails on the first output that is an input, or two outputs that are one
// file, naming both; nothing has been written yet.
pm_status refuse_clashing_outputs(pm_context* ctx, const run_options& options);
