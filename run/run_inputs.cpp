/*
 * Sets up a context from the options and sends a run down one of two paths, films or a single pair
 * of pictures. The inputs are sorted first, and film inputs leave at once for run_films. What
 * remains is pictures, so options that only make sense for films are refused before the pair is
 * handed to run_pair.
 */
#include "run_inputs.h"

#include "film.h"
#include "film_run.h"
#include "pair_run.h"
#include "status.h"
#include "worker_pool.h"

namespace {

// -o FILM from inputs that are no films: the input that is neither a
// picture nor a film that can be read is named with what is wrong with it.
pm_status refuse_film_of_pictures(pm_context* ctx, const run_options& options) {
  // Asked before the inputs are looked at: if films cannot be handled at all, no input is to
  // blame, and the status is pm_unsupported rather than pm_bad_input.
  if (const char* why = why_no_films())
    return pm_fail(ctx, pm_unsupported, "%s is a film, but %s", options.output_path, why);
  for (const char* input : options.inputs) {
    // The second slot is null when one file holds both views.
    if (input == nullptr) continue;
    const std::string wrong = why_not_a_film(input);
    if (!wrong.empty()) return pm_fail(ctx, pm_bad_input, "%s", wrong.c_str());
  }
  // Reached only when no input had a fault to report, so the request itself is the misuse.
  return pm_fail(ctx, pm_misuse,
                 "%s is a film, made from films: give the film (or the two films) as input, or "
                 "write PPM frames",
                 options.output_path);
}

}  // namespace

void apply_context_settings(pm_context* ctx, const run_options& options) {
  // A limit of 0 passes the context's current limit back in, so the hint about the option is set
  // either way.
  pm_setmemorylimit(ctx, options.memory_limit != 0 ? options.memory_limit : pm_memorylimit(ctx),
                    "--memory-limit=SIZE raises it");
  pm_applyorientation(ctx, !options.keep_orientation);
  pm_setquiet(ctx, options.quiet);
  pm_setthreads(ctx, options.threads > 0 ? options.threads : available_cores());
}

pm_status run_inputs(pm_context* ctx, const run_options& options, run_result* result) {
  bool films = false;
  RETURN_IF_FAILED(inputs_are_films(ctx, options, &films));
  if (films) return run_films(ctx, options, result);
  // Films have already returned above, so a film output here can only come from inputs that are
  // not films.
  if (options.film_out) return refuse_film_of_pictures(ctx, options);
  if (options.film_part_given)
    return pm_fail(ctx, pm_misuse, "--start-frame and --frame-count are for a film: %s is none",
                   options.inputs[0]);
  if (options.sync_audio || options.right_start_given)
    return pm_fail(ctx, pm_misuse, "--sync and --right-start line up two films: %s is none",
                   options.inputs[0]);
  pair_source source;
  source.layout = options.layout;
  source.synthesis = options.synthesis;
  source.names[0] = options.inputs[0];
  source.names[1] = options.inputs[1];
  // With null for frames, the result goes to the output the options name.
  return run_pair(ctx, options, source, nullptr, result);
}
