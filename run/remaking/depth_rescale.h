// --depth-scale=F: a pair's depth made F times the depth as shot. The
// pair's own disparities are measured densely on the reduced views (the
// right one corrected onto the left's rows), and the right view is remade
// from the left one, each place moved by offset + F (disparity - offset):
// what the offset puts on the screen stays there, the rest comes F times
// as far in front of it or behind it. F = 0 makes the right view the left
// one, placed; F = 1 is never remade (the pair as it is).
#pragma once

#include <cstdint>
#include <vector>

#include "corvane.h"
#include "disparity_rows.h"
#include "measure.h"

struct rescaled_depth {
  // The pair's disparities, in full-size columns, at the matching's size
  // (matched once), those of the view remade from them (remade for each
  // view asked), and the left view's brightness there, which guides them
  // to the full size (disparity_row).
  std::vector<float> pair_disparities;
  std::vector<float> disparities;
  std::vector<uint8_t> brightness;
  disparity_map map;
  double consistent = 0;  // the share of places the right view gave back
};

// The pair's disparities for views of width x height, from the
// measuring's reduced views (sketch: left and right) and its geometry.
pm_status match_densely(pm_context* ctx, const measurement_sketch& sketch,
                        const pair_measurement& measured, int width, int height,
                        rescaled_depth* out);

// The map of a right view remade from them: each place moved by offset +
// scale (disparity - offset).
void remake_at(rescaled_depth* r, int offset, double scale);
