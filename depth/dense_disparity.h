// The disparity of every place of a rectified pair (the right view already
// corrected onto the left's rows), by semi-global matching: each place's
// cost at each disparity is the Hamming distance of the two views' 5x5
// census codes (a change of exposure or gamma keeps the order of samples,
// so the codes), the costs summed along eight directions with a small
// penalty for a step of one column and a larger one for a jump, and the
// cheapest disparity taken to a fraction of a column. A place whose
// disparity the right view does not give back (left-right checked: an
// occlusion, or a place of no detail) takes its row's farther neighbour's,
// the background's, and a 3x3 median removes lone errors.
#pragma once

#include <cstddef>
#include <cstdint>

struct disparity_search {
  int width = 0, height = 0;
  int low = 0, high = 0;  // the disparities tried: left column x meets right column x - d
};

// The bytes of working room dense_disparity needs: 3 bytes a place and
// disparity, and a few rows.
size_t dense_disparity_room(const disparity_search& s);

// left and right are width x height samples (right_valid: nonzero where
// the right view has content); out gets width x height disparities. room
// has dense_disparity_room(s) bytes. Returns the share of places whose
// disparity was left-right consistent.
double dense_disparity(const disparity_search& s, const uint8_t* left, const uint8_t* right,
                       const uint8_t* right_valid, unsigned char* room, float* out);
