// Where the views are placed, from the command line and the measurement:
// what is given by hand wins over what was measured. What --align says
// about a measurement, --measure's line, and how --align=each follows the
// measurement from frame to frame.
#pragma once

#include <string>

#include "frame_plan.h"
#include "measure.h"
#include "run_options.h"

// The frame the options ask for, given the measurement (if any).
frame_request request_for(const run_options& options, const pair_measurement& measured);

// Warnings about a measurement of the pair named (its files), each the
// context's: the depth against the options' budget (given back in result
// instead where options.depth_to_result says so).
void warn_about(pm_context* ctx, const pair_measurement& measured, const char* pair,
                const run_options& options, run_result* result);
// The one warning --measure gives too: the views look swapped; for a lone
// file, with the layout that reads them the other way.
void warn_if_swapped(pm_context* ctx, const pair_measurement& measured, const char* pair,
                     pair_layout layout);

// Writes --measure's line, on standard output or in the -o file, or
// into line where it is given. stated_share: the offset the file states
// as a share of its width (printed as file_offset=N), or nullptr where it
// states none.
pm_status write_measurement(pm_context* ctx, const run_options& options,
                            const pair_measurement& measured, const double* stated_share,
                            std::string* line);

// Writes --measure=FILE's picture, in the format its extension asks.
pm_status write_measurement_picture(pm_context* ctx, const run_options& options,
                                    const measurement_sketch& sketch,
                                    const pair_measurement& measured);

// --align=each: the alignment as it goes from frame to frame. A frame that
// cannot be measured keeps the one before it; a measurement within a
// column, a row and half a pixel at the corners of the one before is kept
// from jumping by the noise of the measuring.
struct frame_alignments {
  bool any = false;
  pair_measurement current;
  int unmeasured = 0;
};

// Takes the frame's measurement (of a frame of the size given) and returns
// the alignment to use for it.
pair_measurement follow_frame(frame_alignments* each, const pair_measurement& measured,
                              frame_size frame);

// --float-window with --align=each: the window's widths as they go from
// frame to frame, each moving by at most a hundredth of the width a frame,
// so that the window glides rather than jumps.
struct window_follow {
  bool any = false;
  double left = 0, right = 0;
};

// Takes a frame's measured widths (of a frame width wide) and returns
// those to use for it in *left and *right.
void follow_window(window_follow* w, const pair_measurement& measured, int width, int* left,
                   int* right);
