// A full-size row of disparities from a coarse map of them, guided by the
// picture: where the map is smooth, read between its places (bilinear);
// at a depth edge, where the places around disagree by more than a column,
// each pixel takes the disparity of the place whose brightness is nearest
// its own, so that the edge follows the picture's edge, not the coarse
// grid's, and no disparity between the two surfaces is made up.
#pragma once

#include <cstdint>

#include "corvane.h"

struct disparity_map {
  const float* disparities = nullptr;   // width x height, in full-size columns
  const uint8_t* brightness = nullptr;  // the left view's at each place, (R + 2G + B) / 4
  int width = 0, height = 0;
  double columns_per_place = 1, rows_per_place = 1;
  // How the map's disparities came from the pair's, and whether the pair's
  // right view, as read, lies on the left's rows (no turn, no shift), so
  // that it can show what the left one hides.
  double offset = 0, scale = 1;
  bool right_on_left_rows = false;
};

// Row y of the left view (width pixels of maxval) to its disparities.
void disparity_row(const disparity_map& map, const rgb_pixel* left, int width, unsigned maxval,
                   int y, double* out);
