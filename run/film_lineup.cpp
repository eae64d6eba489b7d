#include "film_lineup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "film.h"
#include "sound_offset.h"
#include "status.h"

namespace {

// The sound heard in the first two minutes, in bins of 2 ms (a frame is 40
// at 25 a second), searched for an offset of up to a minute either way.
constexpr double sound_seconds = 120;
constexpr double bin_seconds = 0.002;
constexpr double most_offset_seconds = 60;
// A lineup is taken where the sounds agree at it to 0.3 or more, clearly
// better than anywhere else.
constexpr double least_agreement = 0.3;
constexpr double clearest_runner_up = 0.8;

pm_status offset_from_sound(pm_context* ctx, const run_options& options, double* seconds) {
  std::vector<float> envelopes[2];
  for (int i = 0; i < 2; ++i)
    RETURN_IF_FAILED(
        film_sound_envelope(ctx, options.inputs[i], sound_seconds, bin_seconds, &envelopes[i]));
  const sound_offset found =
      find_sound_offset(envelopes[0], envelopes[1], bin_seconds, most_offset_seconds);
  if (!found.found || found.agreement < least_agreement ||
      found.runner_up > clearest_runner_up * found.agreement)
    return pm_fail(ctx, pm_bad_input,
                   "%s and %s: their sounds do not line the films up (they agree to %.2f at best, "
                   "%.2f elsewhere): give --right-start=SECONDS",
                   options.inputs[0], options.inputs[1], found.agreement, found.runner_up);
  *seconds = found.seconds;
  return pm_ok;
}

// Each film's frames and rate, from its packets.
pm_status facts_of_films(pm_context* ctx, const run_options& options, int decoder_threads,
                         film_facts (&facts)[2]) {
  for (int i = 0; i < 2; ++i) {
    film_reading reading;
    reading.decoder_threads = decoder_threads;
    reading.index = true;
    film_source* source = nullptr;
    RETURN_IF_FAILED(open_film_source(ctx, options.inputs[i], reading, &source));
    facts[i] = film_facts_of(source);
    RETURN_IF_FAILED(finish_film_source(source));
  }
  return pm_ok;
}

}  // namespace

pm_status line_up_films(pm_context* ctx, const run_options& options, int decoder_threads,
                        film_lineup* lineup) {
  *lineup = film_lineup{};
  if ((!options.sync_audio && !options.right_start_given) || options.inputs[1] == nullptr)
    return pm_ok;
  double seconds = options.right_start;
  if (!options.right_start_given) RETURN_IF_FAILED(offset_from_sound(ctx, options, &seconds));
  film_facts facts[2];
  RETURN_IF_FAILED(facts_of_films(ctx, options, decoder_threads, facts));
  const double rate =
      facts[0].rate_den > 0 ? static_cast<double>(facts[0].rate_num) / facts[0].rate_den : 0;
  if (rate <= 0 || facts[0].frames < 0 || facts[1].frames < 0)
    return pm_fail(ctx, pm_bad_input, "%s: its frame rate is unknown: films cannot be lined up",
                   options.inputs[0]);
  // The one that started first loses its first frames.
  const int64_t skip = std::llround(std::fabs(seconds) * rate);
  lineup->start[0] = seconds > 0 ? skip : 0;
  lineup->start[1] = seconds < 0 ? skip : 0;
  lineup->frames = std::min(facts[0].frames - lineup->start[0], facts[1].frames - lineup->start[1]);
  if (lineup->frames <= 0)
    return pm_fail(ctx, pm_bad_input,
                   "%s and %s: lined up %.3f s apart, they show no frame together",
                   options.inputs[0], options.inputs[1], seconds);
  for (int i = 0; i < 2; ++i)
    lineup->sound_from_seconds[i] = static_cast<double>(lineup->start[i]) / rate;
  lineup->seconds = seconds;
  lineup->lined_up = true;
  char text[64];
  std::snprintf(text, sizeof text, " sync=%+.3fs", seconds);
  lineup->text = text;
  return pm_ok;
}
