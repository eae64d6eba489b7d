// --depth-scale=F: a pair's depth made F times the depth as shot. The
// pair's own disparities are measured densely on the reduced views (the
// right one corrected onto the left's rows), and the right view is remade
// from the left one, each place moved by offset + F (disparity - offset):
// what the offset puts on the screen stays there, the rest comes F times
// as far in front of it or behind it. F = 0 makes the right view the left
// one, placed; F = 1 is never remade (the pair as it is).
#pragma once

#include <string>

#include "corvane.h"
#include "measure.h"
#include "view_synthesis.h"

struct rescaled_depth {
  std::string map;                   // the disparities as a 16-bit PGM, at the matching's size
  depth_mapping mapping;             // its samples to the remade view's disparities, in columns
  double consistent = 0;             // the share of places the right view gave back
  double nearest = 0, farthest = 0;  // the remade pair's disparities, in columns
};

// The remade right view's map and mapping for views of width x height,
// from the measuring's reduced views (sketch: left and right) and its
// geometry; offset is the run's.
pm_status rescale_depth(pm_context* ctx, const measurement_sketch& sketch,
                        const pair_measurement& measured, int width, int height, int offset,
                        double scale, rescaled_depth* out);

// A stream of the map, read as a picture; it reads from r, which must
// outlive it.
pm_status open_rescaled_map(pm_context* ctx, const rescaled_depth& r, pm_stream** stream);
