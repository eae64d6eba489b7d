// Ghost cancelling for the user's glasses and display. The model, in
// linear light: the eye behind the first-named filter sees each of its
// channels plus first_leak times the mean of the other filter's channels,
// and the other eye each of its channels plus other_leak times the mean of
// the first's (the per-channel leakage of stereo players' ghostbusting,
// with the leaks the user reads off the chart). The anaglyph's samples are
// changed so that each eye sees the picture meant for it, without the
// other's ghost: the leak each eye would see is subtracted, and each
// filter's channels are first lifted off black by as much as its leak, no
// more: enough that no sample would have to fall below black or above
// white.
#pragma once

#include <array>
#include <cstdint>

#include "corvane.h"
#include "srgb.h"

struct crosstalk_cancel {
  double first_leak = 0, other_leak = 0;  // fractions, 0 to 0.5
  std::array<bool, 3> first_channels{};   // the first-named filter's channels
  srgb_tables tables{};                   // for the anaglyph's maxval
  // At maxval 255: the nearest sample for each of packed_encoding_size
  // steps of the square root of linear light (fine near black, where the
  // encoding is steep), for the packed rows (build_packed_encoding).
  const uint8_t* packed_encoding = nullptr;
};

constexpr unsigned packed_encoding_size = 4096;

// Fills encoding[0..packed_encoding_size) for tables at maxval 255.
void build_packed_encoding(const srgb_tables& tables, uint8_t* encoding);

// What each eye sees of linear values (r, g, b) under the model: seen[c].
void seen_through_leak(const crosstalk_cancel& c, const double linear[3], double seen[3]);

// The linear values whose leaked sight is each eye's meant picture, lifted:
// the inverse of seen_through_leak after the lift, in 0..1.
void cancelled(const crosstalk_cancel& c, const double meant[3], double out[3]);

// Cancels the ghosts of out[first, first + count), samples at the tables'
// maxval.
void cancel_crosstalk_row(const crosstalk_cancel& c, rgb_pixel* row, int first, int count);
void cancel_crosstalk_packed_row(const crosstalk_cancel& c, unsigned char* row, int first,
                                 int count);
