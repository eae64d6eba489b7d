// The run of one pair, or of one stream of pairs, as the options say: its
// inputs found and checked, measured where asked, each frame planned and
// made, the output put in place. What a batch runs for each of its pairs.
#pragma once

#include "options.h"

// Returns 0 when the output was written whole; every failure is reported
// by the image library, which ends the process.
int run_pair(run_options options);

// The layout a lone file holds both views in, by its content: a stereo
// file's (mpo: MPO, LIF, HEIF), a JPS file's descriptor's, or a file named
// .jps without one (JPS's own order: the right view in the left half);
// else two_files, and it is one view.
pair_layout stereo_layout_of(const char* name);
