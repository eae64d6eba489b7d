// CIE 1976 L*a*b* from XYZ against a white, and the CIEDE2000 colour
// difference (Sharma, Wu and Dalal's formulation, kL = kC = kH = 1).
#pragma once

#include <cstdint>
#include <cstring>

struct lab {
  double l, a, b;
};

struct xyz {
  double x, y, z;
};

// The standard formula, with its linear part below (6/29)^3 of the white.
lab lab_of(const xyz& colour, const xyz& white);

// The cube root of t > 0, to within 1e-14 of it: a guess from the
// exponent's bits, then two of Halley's steps. The CIELab fit spends most of
// its time here, and the library's cbrt is several times slower.
inline double cube_root(double t) {
  uint64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  bits = bits / 3 + 0x2A9F7893782DA1CEull;
  double y;
  std::memcpy(&y, &bits, sizeof y);
  for (int i = 0; i < 2; ++i) {
    const double y3 = y * y * y;
    y *= (y3 + 2 * t) / (2 * y3 + t);
  }
  return y;
}

// f(t) of the formula: the cube root above (6/29)^3, its tangent below;
// and with its derivative, for fits that follow L*a*b* by Gauss-Newton.
constexpr double lab_knee = (6.0 / 29.0) * (6.0 / 29.0) * (6.0 / 29.0);
constexpr double lab_linear_slope = 1 / (3 * (6.0 / 29.0) * (6.0 / 29.0));

inline double lab_f(double t) {
  return t > lab_knee ? cube_root(t) : t * lab_linear_slope + 4.0 / 29.0;
}

inline double lab_f_and_slope(double t, double* slope) {
  if (t > lab_knee) {
    const double root = cube_root(t);
    *slope = root / (3 * t);
    return root;
  }
  *slope = lab_linear_slope;
  return t * lab_linear_slope + 4.0 / 29.0;
}

double ciede2000(const lab& first, const lab& second);
