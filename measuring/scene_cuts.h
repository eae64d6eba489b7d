// A film's scenes: a cut is a frame unlike the one before (its brightness
// on a coarse grid correlates below a threshold with the last frame's), and
// each scene is measured once, at its first frame, as --align measures a
// picture: one convergence a scene, changed at the cut.
#pragma once

#include <cstdint>

#include "brightness_grid.h"
#include "measure.h"

struct scene_watch {
  bool any = false;
  brightness_grid last;  // the frame before's left view
};

// Holds the frame begun in input (as measure_held_frame does) and, where
// it begins a scene (the first frame, or a cut), measures it: *cut says
// which, and measured holds the measurement of a cut. Its blocks are
// matched on the pool's threads.
pm_status measure_at_cut(pair_input* input, align_target target, worker_pool* pool,
                         const measure_wants& wants, scene_watch* watch, bool* cut,
                         pair_measurement* measured);
