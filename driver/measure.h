// The measuring pass: reads the first frame of the pair once, keeps a
// reduced copy of both views' brightness and their row profiles, and
// derives the offset and the vertical shift that align them.
#pragma once

#include "choose_offset.h"
#include "pair_layout.h"

struct pair_measurement {
  bool found = false;  // false: too little to match
  int offset = 0;      // that puts the chosen depth on the screen plane
  int vertical = 0;    // rows the right view's content sits below the left's
  bool all_negative = false;
};

// names as for open_pair_input. The streams are closed again at the end.
pair_measurement measure_pair(pair_layout layout, const char* const* names, align_target target);
