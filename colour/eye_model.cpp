/*
 * Turns a display and its two filters into per-eye matrices, then uses them to give a view's meant
 * colour and an anaglyph's seen colour. Both are taken against the same filter white, so
 * lab_fit.cpp can subtract one from the other.
 */
#include "eye_model.h"

namespace {

eye eye_of(const matrix3& display, const matrix3& filter) {
  eye e{};
  e.filter = filter;
  const double ones[3] = {1, 1, 1};
  e.white = times(filter, ones);
  const xyz display_white = times(display, ones);
  const double scale[3] = {e.white.x / display_white.x, e.white.y / display_white.y,
                           e.white.z / display_white.z};
  // Each row gets its own ratio, so ideal times (1, 1, 1) is exactly e.white.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) e.ideal[3 * row + col] = scale[row] * display[3 * row + col];
  return e;
}

}  // namespace

xyz times(const matrix3& m, const double v[3]) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

eye_model eye_model_of(const display_data& d) {
  return {eye_of(d.display, d.first), eye_of(d.display, d.other)};
}

lab ideal_lab(const eye& e, const double v[3]) { return lab_of(times(e.ideal, v), e.white); }

lab seen_lab(const eye& e, const double a[3]) { return lab_of(times(e.filter, a), e.white); }
