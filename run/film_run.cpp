#include "film_run.h"

#include <algorithm>
#include <cstring>

#include "film.h"
#include "film_lineup.h"
#include "pair_run.h"
#include "status.h"
#include "worker_pool.h"

namespace {

// A film's cores shared between its decoder, the mixing and x264, which
// does most of the work: mixing on more than two threads, or decoding on
// more than four, only takes cores from the encoder, and their workers'
// waits between frames take the most on a small machine (on 2 cores,
// mixing on both made a 1080p film 1.25x slower than on one). Measured
// on 2, 4 and 15 cores; the output is the same bytes whatever the count.
struct thread_budget {
  int mixing_threads;
  int decoder_threads;     // and its frames' conversion to RGB
  int conversion_threads;  // the written frames' conversion from RGB
};

thread_budget film_threads(int cores) {
  return {cores <= 2 ? 1 : 2, std::clamp(cores, 1, 4), std::clamp(cores / 2, 1, 4)};
}

// --measure's words of a film indexed: its frames, and where a part of it
// may start (its keyframes, in presentation order).
std::string index_text(const film_facts& facts) {
  if (facts.frames < 0) return "";
  std::string text = " frames=" + std::to_string(facts.frames) + " keyframes=";
  for (size_t i = 0; i < facts.keyframes.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(facts.keyframes[i]);
  }
  return text;
}

// How each film is read: its part (--start-frame, --frame-count), its
// times kept for the film made of the first, indexed for --measure.
film_reading reading_of(const run_options& options, int index, const thread_budget& budget,
                        const film_lineup& lineup) {
  film_reading reading;
  reading.keeps_times = options.film_out && index == 0;
  reading.decoder_threads = budget.decoder_threads;
  reading.start_frame = options.start_frame + lineup.start[index];
  reading.frame_count = options.frame_count;
  if (lineup.lined_up) {
    const int64_t left = lineup.frames - options.start_frame;
    reading.frame_count = options.frame_count >= 0 ? std::min(options.frame_count, left) : left;
  }
  reading.index = options.measure;
  return reading;
}

// The films' sources, and the run's films: opened here, each closed as
// the run ends however it ends.
struct film_run {
  pm_context* ctx;
  film_source* sources[2] = {nullptr, nullptr};
  pm_stream* file = nullptr;  // the output film's temporary file
  film_sink* sink = nullptr;
  pm_stream* frames = nullptr;  // the sink's frames

  explicit film_run(pm_context* c) : ctx(c) {}
  film_run(const film_run&) = delete;
  film_run& operator=(const film_run&) = delete;
  ~film_run() {
    if (frames != nullptr) pm_abandonstream(frames);
    if (sink != nullptr) abandon_film_sink(sink);
    if (file != nullptr) pm_abandonstream(file);
    for (film_source* source : sources)
      if (source != nullptr) finish_film_source(source);
  }
};

// Each pass over the frames opens its own stream on the film.
pm_status open_stream(void* state, int index, pm_stream** stream) {
  auto* run = static_cast<film_run*>(state);
  return open_film_stream(run->sources[index], stream);
}

// A lone film's layout, where its signalling says it, and its name.
pair_layout signalled_layout(const film_facts& facts, const char** name) {
  const bool sbs = facts.stereo == film_stereo::side_by_side;
  if (sbs || facts.stereo == film_stereo::top_bottom) {
    *name = sbs ? (facts.right_first ? "sbs-rl" : "sbs") : (facts.right_first ? "tb-rl" : "tb");
    return sbs ? (facts.right_first ? pair_layout::sbs_rl : pair_layout::sbs)
               : (facts.right_first ? pair_layout::tb_rl : pair_layout::tb);
  }
  return pair_layout::two_files;
}

// The stereo signal a written film carries: the layout it is written in.
void signal_of(output_layout layout, film_settings* settings) {
  settings->stereo = layout == output_layout::sbs || layout == output_layout::sbs_rl ||
                             layout == output_layout::sbs_half
                         ? film_stereo::side_by_side
                     : layout == output_layout::tb || layout == output_layout::tb_rl ||
                             layout == output_layout::tb_half
                         ? film_stereo::top_bottom
                         : film_stereo::none;
  settings->right_first = layout == output_layout::sbs_rl || layout == output_layout::tb_rl;
}

// The encoder and its temporary file, for -o FILM.
pm_status open_the_film(film_run* run, run_options* options, const film_lineup& lineup) {
  RETURN_IF_FAILED(pm_openwrite(run->ctx, options->output_path, &run->file));
  // The sound of the one film, or of the left film of two (the right's
  // where the left has none).
  film_source* sound = film_facts_of(run->sources[0]).has_sound || run->sources[1] == nullptr
                           ? run->sources[0]
                           : run->sources[1];
  film_settings settings = options->film;
  // The sound of the frames the film shows (two films lined up, or a part
  // of a film): so parts joined are the whole film with its sound.
  if (lineup.lined_up || options->film_part_given) {
    const film_facts shown = film_facts_of(sound);
    settings.sound_from_seconds = shown.part_from_seconds;
    settings.sound_until_seconds = shown.part_until_seconds;
  }
  settings.conversion_threads = film_threads(available_cores()).conversion_threads;
  signal_of(options->out_layout, &settings);
  RETURN_IF_FAILED(open_film_sink(run->ctx, run->file, options->output_path, run->sources[0], sound,
                                  settings, &run->sink, &run->frames));
  options->output = output_kind::ppm;
  return pm_ok;
}

// The film is put in place only once its frames, its encoder and its
// sources all ended well.
pm_status finish_the_film(film_run* run) {
  pm_stream* frames = run->frames;
  run->frames = nullptr;
  pm_status status = pm_closestream(frames);
  film_sink* sink = run->sink;
  run->sink = nullptr;
  // The encoder takes the first film's frame times until its end: it ends
  // first.
  const pm_status encoded =
      status == pm_ok ? finish_film_sink(sink) : (abandon_film_sink(sink), status);
  if (status == pm_ok) status = encoded;
  for (film_source*& source : run->sources) {
    if (source == nullptr) continue;
    const pm_status decoded = finish_film_source(source);
    source = nullptr;
    if (status == pm_ok) status = decoded;
  }
  pm_stream* file = run->file;
  run->file = nullptr;
  if (status != pm_ok) {
    pm_abandonstream(file);
    return status;
  }
  return pm_closestream(file);
}

}  // namespace

pm_status inputs_are_films(pm_context* ctx, const run_options& options, bool* films) {
  *films = false;
  const bool one_input = options.layout != pair_layout::two_files;
  const int inputs = one_input || options.inputs[1] == nullptr ? 1 : 2;
  int count = 0;
  for (int i = 0; i < inputs; ++i)
    if (is_film(options.inputs[i])) ++count;
  if (count == 0) return pm_ok;
  if (count < inputs)
    return pm_fail(ctx, pm_misuse, "%s and %s: a film pairs with a film, not with a picture",
                   options.inputs[0], options.inputs[1]);
  if (options.evaluate_path != nullptr)
    return pm_fail(ctx, pm_misuse,
                   "--evaluate scores one picture: give the frame to score, not a film");
  if (options.depth_scale != 1)
    return pm_fail(ctx, pm_misuse,
                   "--depth-scale remakes one pair's right view: give a pair of pictures, not a "
                   "film");
  *films = true;
  return pm_ok;
}

namespace {

// A film's encoder holds a second or two of frames for its look-ahead: by
// default a film may take 4 GiB (a 4K film about 1.2), a picture 1.
constexpr size_t film_memory_limit = size_t{4} << 30;

}  // namespace

pm_status run_films(pm_context* ctx, run_options options, run_result* result) {
  if (options.memory_limit == 0)
    pm_setmemorylimit(ctx, film_memory_limit, "--memory-limit=SIZE raises it");
  // By the cores there are (--threads names the encoder's and the most
  // the mixing may take).
  const thread_budget budget = film_threads(available_cores());
  pm_setthreads(ctx, std::min(pm_threads(ctx), budget.mixing_threads));
  film_run run(ctx);
  const bool one_input = options.layout != pair_layout::two_files || options.inputs[1] == nullptr;
  const int inputs = one_input ? 1 : 2;
  film_lineup lineup;
  if (!one_input) RETURN_IF_FAILED(line_up_films(ctx, options, budget.decoder_threads, &lineup));
  for (int i = 0; i < inputs; ++i)
    RETURN_IF_FAILED(open_film_source(ctx, options.inputs[i],
                                      reading_of(options, i, budget, lineup), &run.sources[i]));
  if (inputs == 2) RETURN_IF_FAILED(check_films_agree(run.sources[0], run.sources[1]));
  // A lone film's layout from its signalling, where none is given.
  if (one_input && options.layout == pair_layout::two_files) {
    options.layout = signalled_layout(film_facts_of(run.sources[0]), &options.signalled_layout);
    if (options.layout == pair_layout::two_files)
      return pm_fail(ctx, pm_misuse,
                     "%s is a film of one view: give its layout (--layout=sbs, tb or another), or "
                     "two films, one for each eye",
                     options.inputs[0]);
  }
  if (options.measure) options.film_index = lineup.text + index_text(film_facts_of(run.sources[0]));
  const film_facts first = film_facts_of(run.sources[0]);
  if (first.rate_den > 0)
    options.frames_per_second = static_cast<double>(first.rate_num) / first.rate_den;
  options.frames = true;
  // Films come converged for viewing: offset 0 unless one is given.
  if (!options.offset_given && !options.align) {
    options.offset_given = true;
    options.offset = 0;
  }
  if (options.film_out && !options.measure) RETURN_IF_FAILED(open_the_film(&run, &options, lineup));
  pair_source source;
  source.layout = options.layout;
  source.names[0] = options.inputs[0];
  source.names[1] = inputs == 2 ? options.inputs[1] : nullptr;
  source.open_stream = open_stream;
  source.state = &run;
  RETURN_IF_FAILED(run_pair(ctx, options, source, run.frames, result));
  if (run.frames == nullptr) return pm_ok;
  return finish_the_film(&run);
}
