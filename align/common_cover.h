// What --crop keeps of a corrected pair: the largest axis-aligned rectangle
// of the output that both views reach, the left view as it is and the
// right one resampled (its corners no longer on the frame's).
#pragma once

#include "view_geometry.h"

struct pixel_rectangle {
  int x = 0, y = 0, width = 0, height = 0;
};

// Output pixel (k, y) shows left view pixel (k + left_from, y) and the
// right view where source_map puts (k + right_from, y); both views are
// width x height. Empty (width or height 0) when they share nothing.
pixel_rectangle largest_common_rectangle(const homography& source_map, frame_size view,
                                         int left_from, int right_from);
