#include "run.h"

#include "batch.h"
#include "corvane.h"
#include "options.h"
#include "pair_run.h"
#include "worker_pool.h"

int run_anaglyph(int argc, char** argv) {
  ppm_init(&argc, argv);
  pm_sethelp(run_options_help);
  const run_options options = parse_run_options(argc, argv);
  pm_setmemorylimit(options.memory_limit != 0 ? options.memory_limit : pm_memorylimit(),
                    "--memory-limit=SIZE raises it");
  pm_applyorientation(!options.keep_orientation);
  pm_setquiet(options.quiet);
  // The one count of threads every part of the run takes.
  pm_setthreads(options.threads > 0 ? options.threads : available_cores());
  return options.batch ? run_batch(options) : run_pair(options);
}
