// A right view made from a picture and its depth, a row at a time: each
// pixel moved left by a disparity that grows with its nearness, the nearer
// winning where two land on one place, and the places nothing lands on
// (what the left view's near things hid) filled from the farther side, the
// background's, never left black. A surface is moved as a whole: between
// two neighbours of nearly one depth every place of the right view gets
// its own disparity and its colour is read between the left's pixels, so
// that a slanted surface is neither torn nor shifted by rounding; across a
// depth edge nothing is blended, and the edge stays sharp. The depth needs no more than the row:
// memory is flat in the picture's height.
#pragma once

#include "corvane.h"

// How a depth sample becomes a disparity: nearness from 0 (far) to 1
// (near), lighter nearer unless near_is_dark; the disparity from far
// columns at nearness 0 to near columns at 1.
struct depth_mapping {
  bool near_is_dark = false;
  unsigned maxval = 255;  // of the depth samples
  double far_columns = 0;
  double near_columns = 0;
};

// The disparity, in columns, of one depth sample.
double disparity_of(const depth_mapping& m, unsigned sample);

// The right view's row from the left view's row and its depth row (width
// pixels each; the depth in its green sample), into right. disparity
// holds 2 * width doubles of room: the left pixels' disparities and the
// right ones'.
void synthesize_right_row(const rgb_pixel* left, const rgb_pixel* depth, int width,
                          const depth_mapping& m, rgb_pixel* right, double* disparity);

// A pair's own right view row, whose pixels show what the left one hides,
// and how the remade disparities came from the pair's: remade = offset +
// scale (pair's - offset).
struct hidden_source {
  const rgb_pixel* right = nullptr;
  double offset = 0, scale = 1;
};

// The same from the left pixels' disparities themselves, in
// disparity[width..2 * width); disparity[0..width) is room for the right's.
// With hidden, what the left view hid is taken from the pair's right view.
void synthesize_right_row_from(const rgb_pixel* left, int width, rgb_pixel* right,
                               double* disparity, const hidden_source* hidden);
