#include "run.h"

#include "batch.h"
#include "corvane.h"
#include "film.h"
#include "film_run.h"
#include "options.h"
#include "pair_run.h"
#include "worker_pool.h"

int run_anaglyph(int argc, char** argv) {
  pm_setversiondetails(video_formats);
  ppm_init(&argc, argv);
  pm_sethelp(run_options_help);
  const run_options options = parse_run_options(argc, argv);
  pm_setmemorylimit(options.memory_limit != 0 ? options.memory_limit : pm_memorylimit(),
                    "--memory-limit=SIZE raises it");
  pm_applyorientation(!options.keep_orientation);
  pm_setquiet(options.quiet);
  // The one count of threads every part of the run takes.
  pm_setthreads(options.threads > 0 ? options.threads : available_cores());
  if (options.batch) return run_batch(options);
  if (runs_films(options)) return run_films(options);
  if (options.film_out && why_no_films() != nullptr)
    pm_errorf("%s is a film, but %s", options.output_path, why_no_films());
  if (options.film_out)
    pm_errorf(
        "%s is a film, made from films: give the film (or the two films) as input, or "
        "write PPM frames",
        options.output_path);
  return run_pair(options);
}
