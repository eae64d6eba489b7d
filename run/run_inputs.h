// What the command line and libanaglyph run once the inputs are known: the
// context set as the options say, then the films or the pair.
#pragma once

#include "run_options.h"

// The context's settings from the options: the one memory limit, the
// orientation of JPEGs, the words and the one count of threads every part
// of the run takes.
void apply_context_settings(pm_context* ctx, const run_options& options);

// Runs the options' inputs: films into a film (or PPM frames), pictures
// into the output the options name. -o FILM of inputs that are no films
// fails, naming the input that is neither a picture nor a film.
pm_status run_inputs(pm_context* ctx, const run_options& options, run_result* result);
