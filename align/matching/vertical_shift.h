// The vertical shift between two views, from their row profiles: the mean
// brightness of each row (or of each band of rows, for very tall views).
#pragma once

#include <cstddef>
#include <cstdint>

// The most profile entries kept; taller views average bands of rows.
constexpr int profile_length_limit = 262144;

// Profiles longer than this are searched on a pyramid: halved (sums of
// neighbouring pairs) until they are this short, searched whole there, then
// refined level by level within two entries of the answer from above; so a
// tall picture costs a few passes over its profiles, not one per candidate
// shift.
constexpr int coarse_profile_length = 4096;

// How many view rows make one profile entry.
int profile_band(int height);

// A row's profile entry from its sum of R + 2G + B: the mean on 0..255, in
// units of 1/256.
int64_t profile_entry(uint64_t row_sum, int width, unsigned maxval);

struct vertical_match {
  bool found = false;
  int shift = 0;  // how many entries the right profile's content sits below the left's
  uint64_t steps_compared = 0;  // the work done, which the pyramid bounds
};

// How many values of scratch match_profiles needs for profiles of length.
size_t profile_scratch_size(int length);

// Compares the changes from entry to entry of the two profiles at every
// shift within max_shift that leaves three quarters of them overlapping,
// and takes the shift where they agree best, provided that it is clearly
// better than the shifts further than one entry away (decided on the
// pyramid's top for long profiles; see coarse_profile_length).
vertical_match match_profiles(const int64_t* left, const int64_t* right, int length, int max_shift,
                              int64_t* scratch);
