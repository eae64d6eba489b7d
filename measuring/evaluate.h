// --evaluate: scores an anaglyph of the pair (this tool's or any other's)
// by what each eye sees of it through its filter (anaglyph_score.h), over
// the pixels that both views reach, and prints
//   delta_e_first=X delta_e_other=Y rivalry=Z
// on out (standard output or the -o file). No anaglyph is written; a map
// of the scores may be.
#pragma once

#include "corvane.h"
#include "crosstalk.h"
#include "display.h"
#include "frame_plan.h"
#include "pair_input.h"
#include "worker_pool.h"

// The pair's first frame is begun (begin_pair_frame) and planned as a run
// would place its views, shifted by whole columns and rows; anaglyph names
// the picture to score, which must be the size the run would write. The
// rows are scored on the pool's threads (or on this one if it is nullptr),
// to the same score.
// Where leak is given (--crosstalk), each eye sees the anaglyph with the
// other filter's light leaked in; where map is (--evaluate-map), each
// pixel's scores are drawn into it (anaglyph_score.h), its header written
// here.
pm_status evaluate_anaglyph(const frame_plan& plan, pair_input* input, const display_data& display,
                            bool left_first, const char* anaglyph, worker_pool* pool,
                            pm_stream* out, const crosstalk_cancel* leak = nullptr,
                            pm_stream* map = nullptr);
