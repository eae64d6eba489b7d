// How the run mixes the views, from the command line: the method's matrix
// (or the user's, from --matrix), which views are made grey first, or a
// linear-light method with the display data it computes with.
#pragma once

#include "row_mixing.h"
#include "run_options.h"

// The grey red/cyan anaglyph with the right view in red is the tool's
// original output, made by brightness rows and compose_anaglyph_row.
bool is_plain_grey(const run_options& options);

// Whether the original composition serves: the plain grey anaglyph, its
// views and its rows unchanged (no --match-colors, --crosstalk or
// --float-window).
bool composes_as_ever(const run_options& options);

// Read (and refused, if need be: a matrix file, display data) before any
// image header.
pm_status mixing_for(pm_context* ctx, const run_options& options, mixing* mix);
