// The CIELab anaglyph (McAllister, Zhou and Sullivan, 2010): for each
// pixel, the linear RGB a in [0, 1]^3 whose colours through both filters lie
// nearest, in L*a*b*, to what each eye should see of its own view:
//   minimise  sum over the eyes e of |Lab_e(A_e a) - Lab_e(N_e C lin(v_e))|^2.
// Projected Levenberg-Marquardt with the analytic Jacobian, from the
// least-squares colour, until a step moves a by less than lab_tolerance.
#pragma once

#include "eye_model.h"
#include "least_squares.h"

// A step smaller than this, in linear light, ends the fit.
constexpr double lab_tolerance = 1e-5;
constexpr int lab_most_steps = 50;

// first and other: the linear RGB of the views behind the first-named
// filter and the other one; a: the anaglyph's linear RGB.
void lab_anaglyph(const eye_model& eyes, const projection& start, const double first[3],
                  const double other[3], double a[3]);
