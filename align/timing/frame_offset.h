// Two films of one scene lined up to the frame by what moves in them: the
// change between each frame and the one before (on a coarse grid of its
// brightness), a series that two cameras filming the same moments share
// whatever their viewpoints. The sound gives the lag to within a frame or
// two (a camera's sound may lag its pictures); the pictures say which of
// the lags near it is the one.
#pragma once

#include <cstdint>
#include <vector>

struct frame_lag {
  bool found = false;
  int64_t frames = 0;    // the left film's frame i shows the moment of the right film's i - frames
  double agreement = 0;  // the normalised correlation of the two series there, -1 to 1
  double at_start = 0;   // and at the lag first given
};

// left and right: each frame's change from the one before, from each film's
// first frame; lags within reach of start are tried, each over the frames
// both series hold at it (at least least_overlap of them).
frame_lag refine_frame_lag(const std::vector<float>& left, const std::vector<float>& right,
                           int64_t start, int reach, int least_overlap);
