// What each eye should see and what it does see of an anaglyph, in CIE
// XYZ: the eye behind a filter should see its own view as the display shows
// it, scaled so that the filter's white is its white,
//   ideal_e = N_e C lin(v_e),   N_e = diag((A_e 1) / (C 1)),
// and sees the anaglyph's linear RGB a through its filter as A_e a; each in
// CIE L*a*b* against that filter's white, W_e = A_e 1.
#pragma once

#include "cielab.h"
#include "display.h"

struct eye {
  matrix3 ideal;   // N_e C
  matrix3 filter;  // A_e
  xyz white;       // A_e 1
};

struct eye_model {
  eye first, other;
};

eye_model eye_model_of(const display_data& d);

xyz times(const matrix3& m, const double v[3]);

// What the eye should see of linear RGB v of its own view, and what it sees
// of the anaglyph's linear RGB a.
lab ideal_lab(const eye& e, const double v[3]);
lab seen_lab(const eye& e, const double a[3]);
