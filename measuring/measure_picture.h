// The picture --measure=FILE draws, because people would rather look than
// read: the left view's reduced copy, dimmed, with each match the geometry
// was fitted to on it as a small square coloured by how many rows it still
// lies off (green on its row, yellow half a row off, red a row or more;
// magenta: too far off to count), and each view's turn as a line through
// the middle (the left's white, the right's as shot cyan); under it, the
// histogram of the depth
// grid's disparities across the width, with the nearest (red), the
// farthest (blue), the offset (yellow) and zero (white) marked.
#pragma once

#include "corvane.h"
#include "measure.h"

// Rows of the picture: the copy's, and the histogram's strip under it.
constexpr int measure_histogram_rows = 120;

// Writes the picture on out (opened, its format chosen), a row at a time.
pm_status draw_measurement(pm_stream* out, const measurement_sketch& sketch,
                           const pair_measurement& measured);
