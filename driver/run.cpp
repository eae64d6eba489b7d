#include "run.h"

#include "batch.h"
#include "corvane.h"
#include "crosstalk_chart_picture.h"
#include "film.h"
#include "film_run.h"
#include "options.h"
#include "output_plan.h"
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
  // Nothing is written until every output is known not to be an input.
  if (!options.batch) refuse_clashing_outputs(options);
  if (options.crosstalk_chart) {
    if (options.operand_count > 0)
      pm_errorf("--crosstalk-chart writes the chart alone: give no pictures, only -o FILE");
    pm_stream* out = options.output_path != nullptr ? pm_openw(options.output_path) : pm_stdout();
    if (options.output == output_kind::png) pm_writepng(out);
    if (options.output == output_kind::jpeg) pm_writejpeg(out, options.quality);
    write_crosstalk_chart(out, options.glasses);
    pm_close(out);
    return 0;
  }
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
