// From the disparities of the matched blocks to one offset: the nearest part
// of the scene that enough blocks agree on, or the middle of the scene.
#pragma once

#include <cstddef>

enum class align_target { near, center };

struct disparity_summary {
  bool enough = false;  // enough confident matches to trust
  double near = 0;      // the largest disparity that a cluster of blocks shares
  double center = 0;    // the median disparity
  bool all_negative = false;
};

// Sorts disparities[0..count) in place. A disparity counts as the nearest
// once at least 1% of the matches (and at least three) lie within one column
// of it, so that a few stray matches cannot decide. The matches are enough
// when there are at least 12 and at least 5% of the textured blocks.
disparity_summary summarise_disparities(float* disparities, size_t count, size_t textured_blocks);
