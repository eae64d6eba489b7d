// The run of one pair, or of one stream of pairs, as the options say: its
// inputs checked, measured where asked, each frame planned and made, the
// output put in place. What a batch runs for each of its pairs, and what
// libanaglyph runs for its callers.
#pragma once

#include "pair_input.h"
#include "run_options.h"

// Runs the pair the options ask for, its views from source (the options'
// inputs by name, or a film's frames). The frames go to frames where it is
// given (a film's encoder, which the caller closes), else to the output
// the options name. On a failure nothing is left half-written: a file
// output stays as it was, standard output keeps the rows it was given.
pm_status run_pair(pm_context* ctx, const run_options& options, const pair_source& source,
                   pm_stream* frames, run_result* result);

// The layout a lone file holds both views in, by its content: a stereo
// file's (mpo: MPO, LIF, HEIF), a JPS file's descriptor's, or a file named
// .jps without one (JPS's own order: the right view in the left half);
// else two_files, and it is one view.
pair_layout stereo_layout_of(pm_context* ctx, const char* name);
