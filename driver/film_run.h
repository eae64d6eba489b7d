// The run of films: one film holding both views (--layout), or two films,
// one for each eye, read directly; written as a film (-o FILM.mkv) or as
// PPM frames. Films come converged for viewing: with no offset given the
// anaglyph is made at offset 0.
#pragma once

#include "options.h"

// Whether the operands are films the run reads itself (by their content).
bool runs_films(const run_options& options);

int run_films(run_options options);
