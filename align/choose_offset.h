// From the disparities of the matched points to one offset: the nearest part
// of the scene that enough matches agree on, or the middle of the scene; and
// the farthest part, for the depth the pair spans.
#pragma once

#include <cstddef>

enum class align_target { near, center };

struct disparity_summary {
  bool enough = false;  // enough confident matches to trust
  double near = 0;      // the largest disparity that a cluster of matches shares
  double center = 0;    // the median disparity
  double far = 0;       // the smallest disparity that a cluster shares
  // Even the nearest cluster lies behind the views' plane of zero
  // disparity: a pair given the wrong way round looks so.
  bool all_negative = false;
};

// Sorts disparities[0..count) in place. A disparity counts as the nearest
// (farthest) once at least 0.5% of the matches (and at least three) lie within
// one column of it, so that a few stray matches cannot decide. The matches
// are enough when there are at least 12 and at least 5% of the textured
// blocks.
disparity_summary summarise_disparities(float* disparities, size_t count, size_t textured_blocks);
