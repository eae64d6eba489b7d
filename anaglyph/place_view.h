// One view's row placed as a composition places it: output column k takes
// the view's pixel k + from where that lies in the view's row, and black
// elsewhere. For writing the views themselves (side by side, two files)
// instead of mixing them.
#pragma once

#include "corvane.h"

// width 0 (or view nullptr): a row the view does not reach, all black.
void place_pixel_row(const rgb_pixel* view, int width, rgb_pixel* out, int count, int from);
void place_packed_columns(const unsigned char* view, int width, unsigned char* out, int count,
                          int from);
