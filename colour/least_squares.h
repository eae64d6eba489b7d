// The least-squares anaglyph of a display and filters (Dubois, after
// Sanders and McAllister): the linear RGB a of the anaglyph that best gives
// each eye, through its filter, the XYZ of its own view on the display,
//   P0 = (A^T A)^-1 A^T blockdiag(C, C),   A = [A_first; A_other] (6 x 3),
// with each row of P0 divided by its own sum, so that white stays white.
#pragma once

#include <array>

#include "display.h"

// Rows for output R, G, B; columns R, G, B of the view behind the first
// filter, then of the other.
using projection = std::array<std::array<double, 6>, 3>;

// False when A^T A is singular (filters that see the same thing).
bool least_squares_projection(const display_data& d, projection* p);
