// A view squeezed to half its width (or height) in a stereo picture,
// stretched back to its whole size.
#pragma once

#include "corvane.h"

// Pixel doubling: out[x] = in[x / 2] for x in 0..out_width-1, the same for
// every depth, with no new values; vertically, each row serves two output
// rows.
void stretch_row_twice(const rgb_pixel* in, rgb_pixel* out, int out_width);
