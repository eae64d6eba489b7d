#include "film_lineup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "brightness_grid.h"
#include "film.h"
#include "frame_offset.h"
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

// What moves in a film's first frames: each frame's change from the one
// before, the mean of its brightness grid's cells' differences.
pm_status motion_of_film(pm_context* ctx, const char* name, int decoder_threads, int64_t frames,
                         std::vector<float>* motion) {
  motion->clear();
  film_reading reading;
  reading.decoder_threads = decoder_threads;
  film_source* source = nullptr;
  RETURN_IF_FAILED(open_film_source(ctx, name, reading, &source));
  pm_stream* stream = nullptr;
  pm_status status = open_film_stream(source, &stream);
  brightness_grid last, grid;
  std::vector<unsigned char> room;
  for (int64_t k = 0; status == pm_ok && k < frames; ++k) {
    bool another = true;
    if (k > 0 && ((status = ppm_nextimage(stream, &another)) != pm_ok || !another)) break;
    pm_header header;
    if ((status = ppm_readheader(stream, &header)) != pm_ok) break;
    room.resize(3 * static_cast<size_t>(header.width));
    begin_grid(&grid, header.width, header.height);
    for (int y = 0; y < header.height && status == pm_ok; ++y) {
      const unsigned char* row = nullptr;
      status = ppm_lendpackedrow(stream, room.data(), header.width, &row);
      if (status == pm_ok) add_grid_row(&grid, y, row);
    }
    if (status != pm_ok) break;
    if (k > 0) {
      double change = 0;
      for (int j = 0; j < grid_cells; ++j)
        for (int i = 0; i < grid_cells; ++i)
          change += std::fabs(grid.cells[j][i] - last.cells[j][i]);
      motion->push_back(static_cast<float>(change / (grid_cells * grid_cells)));
    }
    last = grid;
  }
  if (stream != nullptr) pm_abandonstream(stream);
  const pm_status finished = finish_film_source(source);
  return status != pm_ok ? status : finished;
}

// The sound's lag, refined to the frame by the pictures where they say so
// clearly: a camera's sound may lag its pictures by a frame or two. Over
// the first 20 s, lags within 2 frames of the sound's; taken where the
// pictures' change agrees there to 0.5 or more and leaves at most 60% of
// what the sound's lag leaves unexplained (1 - the correlation): what moves
// changes little from one frame to the next, so neighbouring lags always
// agree nearly as well, and only a clearly better one is a different lag.
int64_t refined_by_the_pictures(pm_context* ctx, const run_options& options, int decoder_threads,
                                double rate, int64_t lag) {
  constexpr double seconds_looked_at = 20;
  constexpr int reach = 2, least_overlap = 25;
  constexpr double least_agreement = 0.5, most_left_unexplained = 0.6;
  const int64_t frames = std::llround(seconds_looked_at * rate) + std::llabs(lag) + reach + 1;
  std::vector<float> motion[2];
  for (int i = 0; i < 2; ++i)
    if (motion_of_film(ctx, options.inputs[i], decoder_threads, frames, &motion[i]) != pm_ok) {
      pm_clearfailure(ctx);
      return lag;
    }
  // The series start at each film's second frame: the same lag.
  const frame_lag best = refine_frame_lag(motion[0], motion[1], lag, reach, least_overlap);
  if (!best.found || best.frames == lag || best.agreement < least_agreement ||
      1 - best.agreement > most_left_unexplained * (1 - best.at_start))
    return lag;
  return best.frames;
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
  if (!options.right_start_given) {
    const int64_t lag = std::llround(seconds * rate);
    const int64_t refined = refined_by_the_pictures(ctx, options, decoder_threads, rate, lag);
    if (refined != lag) seconds = static_cast<double>(refined) / rate;
  }
  // The one that started first loses its first frames.
  const int64_t skip = std::llround(std::fabs(seconds) * rate);
  lineup->start[0] = seconds > 0 ? skip : 0;
  lineup->start[1] = seconds < 0 ? skip : 0;
  lineup->frames = std::min(facts[0].frames - lineup->start[0], facts[1].frames - lineup->start[1]);
  if (lineup->frames <= 0)
    return pm_fail(ctx, pm_bad_input,
                   "%s and %s: lined up %.3f s apart, they show no frame together",
                   options.inputs[0], options.inputs[1], seconds);
  lineup->seconds = seconds;
  lineup->lined_up = true;
  char text[64];
  std::snprintf(text, sizeof text, " sync=%+.3fs", seconds);
  lineup->text = text;
  return pm_ok;
}
