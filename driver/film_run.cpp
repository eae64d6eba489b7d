#include "film_run.h"

#include <cstring>

#include "corvane.h"
#include "offset.h"
#include "pair_run.h"

namespace {

// The films among the operands: one with a layout, or two without.
int film_count(const run_options& options, bool* others) {
  const bool one_input = options.layout != pair_layout::two_files;
  const int inputs = one_input ? 1 : 2;
  int films = 0;
  *others = false;
  for (int i = 0; i < inputs && i < options.operand_count; ++i) {
    if (is_film(options.operands[i]))
      ++films;
    else
      *others = true;
  }
  return films;
}

}  // namespace

bool runs_films(const run_options& options) {
  if (options.batch || options.operand_count == 0) return false;
  bool others = false;
  const int films = film_count(options, &others);
  if (films == 0) return false;
  const bool one_input = options.layout != pair_layout::two_files;
  const char* first = options.operands[0];
  if (!one_input && options.operand_count == 1)
    pm_errorf(
        "%s is a film of one view: give its layout (--layout=sbs, tb or another), or two "
        "films, one for each eye",
        first);
  if (!one_input && (options.operand_count == 2 && is_whole_number(options.operands[1])))
    pm_errorf(
        "%s is a film of one view: give its layout (--layout=sbs, tb or another), or two "
        "films, one for each eye",
        first);
  if (others)
    pm_errorf("%s and %s: a film pairs with a film, not with a picture", options.operands[0],
              options.operands[1]);
  if (options.evaluate_path != nullptr)
    pm_errorf("--evaluate scores one picture: give the frame to score, not a film");
  return true;
}

int run_films(run_options options) {
  const bool one_input = options.layout != pair_layout::two_files;
  const int inputs = one_input ? 1 : 2;
  film_source* sources[2] = {nullptr, nullptr};
  for (int i = 0; i < inputs; ++i)
    sources[i] = start_film_source(options.operands[i], options.film_out && i == 0);
  if (inputs == 2) check_films_agree(sources[0], sources[1]);
  options.frames = true;
  // Films come converged for viewing: offset 0 unless one is given.
  if (!options.offset_given && !options.align && options.operand_count == inputs) {
    options.offset_given = true;
    options.offset = 0;
  }
  pm_stream* file = nullptr;
  film_sink* sink = nullptr;
  if (options.film_out) {
    // The film is written into the output's temporary file, put in place
    // once all went well.
    file = pm_openw(options.output_path);
    // The sound of the one film, or of the left film of two (the right's
    // where the left has none).
    const film_source* sound =
        film_has_sound(sources[0]) || sources[1] == nullptr ? sources[0] : sources[1];
    sink = start_film_sink(pm_descriptor(file), options.output_path, sources[0], sound,
                           options.film, &options.output_descriptor);
    options.output = output_kind::ppm;
  }
  const int status = run_pair(options);
  // The encoder takes the first film's frame times until its end: it ends
  // first. The film is put in place only once both ends went well.
  if (sink != nullptr) finish_film_sink(sink);
  for (film_source* source : sources)
    if (source != nullptr) finish_film_source(source);
  if (file != nullptr) pm_close(file);
  return status;
}
