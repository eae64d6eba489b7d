// Two films of one scene lined up in time: two cameras are never started
// together. The offset between them, from their sound (--sync=audio) or
// given (--right-start), in whole frames; each film's first frame and the
// frames both show.
#pragma once

#include <string>

#include "run_options.h"

struct film_lineup {
  bool lined_up = false;
  int64_t start[2] = {0, 0};  // each film's first frame
  int64_t frames = -1;        // the frames both show from there
  double seconds = 0;         // the right film started this much after the left
  std::string text;           // for --measure: " sync=+0.233s"
};

// Finds the lineup where the options ask for one (two films, --sync=audio
// or --right-start); else lineup->lined_up stays false. A sound that does
// not line the films up clearly fails, naming --right-start.
pm_status line_up_films(pm_context* ctx, const run_options& options, int decoder_threads,
                        film_lineup* lineup);
