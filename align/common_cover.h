// What --crop keeps of a corrected pair: the largest axis-aligned rectangle
// of the output that both views reach once they are resampled (their
// corners no longer on the frame's).
#pragma once

#include "radial_bend.h"
#include "view_geometry.h"

struct pixel_rectangle {
  int x = 0, y = 0, width = 0, height = 0;
};

// Output pixel (k, y) shows the left view where left_map puts
// (k + left_from, y) (the identity for a view as it is) and the right view
// where right_map puts (k + right_from, y); both views are width x height.
// Empty (width or height 0) when they share nothing.
pixel_rectangle largest_common_rectangle(const source_warp& left_map, const source_warp& right_map,
                                         frame_size view, int left_from, int right_from);

// The same with the left view as it is.
inline pixel_rectangle largest_common_rectangle(const homography& right_map, frame_size view,
                                                int left_from, int right_from) {
  return largest_common_rectangle(source_warp{{{1, 0, 0, 0, 1, 0, 0, 0, 1}}, {}},
                                  source_warp{right_map, {}}, view, left_from, right_from);
}
