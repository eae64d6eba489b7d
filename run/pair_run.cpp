#include "pair_run.h"

#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "alignment.h"
#include "depth_rescale.h"
#include "display_choice.h"
#include "evaluate.h"
#include "frame_plan.h"
#include "measure.h"
#include "mixing_choice.h"
#include "output_names.h"
#include "renderer.h"
#include "scene_cuts.h"
#include "setting_values.h"
#include "status.h"
#include "worker_pool.h"

namespace {

// A scene --align=scenes found: its first frame and what was measured there.
struct scene {
  int64_t first_frame;
  pair_measurement measured;
};

// What a run holds, closed as the run ends, however it ends: its inputs,
// its renderer and workers, its outputs (put in place only where it ended
// well).
struct pair_run {
  pm_context* ctx;
  const run_options& options;
  const pair_source& source;
  run_result* result;
  std::string pair;  // how warnings name the pair: its file, or both of them
  bool one_file_twice = false;
  bool stated = false;  // the file states the offset it is shown at
  double stated_share = 0;
  measure_wants wants;
  pair_measurement measured;
  measurement_sketch sketch;
  pair_input input;
  frame_request request;
  renderer r;
  frame_output out;
  bool outputs_open = false;
  bool outputs_given = false;  // a film's frames: the caller's to close
  frame_alignments each;
  scene_watch watch;  // --align=scenes: the last frame, and each scene found
  std::vector<scene> scenes;
  int64_t frames_made = 0;
  window_follow window;
  std::vector<uint16_t> match_tables;
  rescaled_depth rescaled;  // --depth-scale: the map the right view is remade from

  pair_run(pm_context* c, const run_options& o, const pair_source& s, run_result* res)
      : ctx(c), options(o), source(s), result(res) {}
  pair_run(const pair_run&) = delete;
  pair_run& operator=(const pair_run&) = delete;
  ~pair_run() {
    close_pair_input(&input);
    finish_renderer(&r);
    abandon_outputs();
    free_sketch(&sketch);
  }
  void abandon_outputs() {
    if (outputs_open && !outputs_given) {
      if (out.mpo != nullptr) {
        pm_abandonmpowriter(out.mpo);
      } else if (out.animation != nullptr) {
        pm_abandonanimation(out.animation);
      } else {
        if (out.first != nullptr) pm_abandonstream(out.first);
        if (out.second != nullptr) pm_abandonstream(out.second);
      }
    }
    outputs_open = false;
    free_output(&out);
    out = frame_output{};
  }
};

int input_count(const pair_source& source) {
  return source.layout == pair_layout::two_files ? 2 : 1;
}

// How warnings name the pair: its file, or both of them.
std::string pair_name(const pair_source& source) {
  const auto shown = [](const char* name) {
    return std::strcmp(name, "-") == 0 ? std::string("standard input") : std::string(name);
  };
  if (input_count(source) == 1) return shown(source.names[0]);
  return shown(source.names[0]) + " and " + shown(source.names[1]);
}

// Whether two names are one file, by what they are on the disk.
bool same_file(const char* a, const char* b) {
  struct stat first, second;
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// What must hold before anything is read: --align=each on frames, a
// picture not on a terminal, standard output not written onto an input.
pm_status check_the_run(pair_run* run, bool frames_given) {
  const run_options& o = run->options;
  // (A film's frames are --frames by nature: its run says so before this.)
  if (o.align_scenes && !o.frames)
    return pm_fail(run->ctx, pm_misuse,
                   "--align=scenes measures a film's scenes: give a film, or --frames");
  if (o.align_each && !o.frames)
    return pm_fail(
        run->ctx, pm_misuse,
        "--align=each measures every frame of --frames: give --frames, or --align alone");
  pm_stream* standard_output = nullptr;
  RETURN_IF_FAILED(pm_openstdout(run->ctx, &standard_output));
  // A picture is binary: on a terminal it is only noise, as gzip knows.
  if (!frames_given && !o.measure && o.evaluate_path == nullptr && o.output_path == nullptr &&
      pm_isterminal(standard_output))
    return pm_fail(run->ctx, pm_misuse,
                   "will not write a picture to a terminal: redirect standard output to a file "
                   "or a pipe, or give -o FILE");
  // Standard output written onto an input would destroy it before it is read.
  if (o.output_path == nullptr && run->source.open_stream == nullptr) {
    for (int i = 0; i < input_count(run->source); ++i)
      RETURN_IF_FAILED(pm_refuseinputasoutput(run->ctx, run->source.names[i]));
    if (o.evaluate_path != nullptr)
      RETURN_IF_FAILED(pm_refuseinputasoutput(run->ctx, o.evaluate_path));
  }
  const pair_source& s = run->source;
  run->one_file_twice =
      s.open_stream == nullptr && input_count(s) == 2 && std::strcmp(s.names[0], "-") != 0 &&
      (std::strcmp(s.names[0], s.names[1]) == 0 || same_file(s.names[0], s.names[1]));
  run->pair = pair_name(s);
  return pm_ok;
}

// --align, --measure and --match-colors read the first frame twice, and
// an MPO file is read at two places at once: an input that is not a
// regular file is kept in a temporary copy for that. For the measuring pass
// the copy is of what it reads (the first frame), which the run then reads
// again before it goes on with the input itself; an MPO file is copied
// whole. A stereo file may also state the offset it is to be shown at.
pm_status make_readable_twice(pair_run* run) {
  const run_options& o = run->options;
  if (run->source.open_stream != nullptr) return pm_ok;
  const char* first = run->source.names[0];
  if (run->source.layout == pair_layout::mpo) {
    RETURN_IF_FAILED(pm_spoolinput(run->ctx, first, pm_spool_whole));
    run->stated = pm_stereofileoffset(run->ctx, first, &run->stated_share);
  }
  // A wiggle's views between the pair are each made from the files read
  // again.
  if (o.wiggle_frames > 2) {
    const int inputs = run->source.layout == pair_layout::depth ? 2 : input_count(run->source);
    for (int i = 0; i < inputs; ++i)
      RETURN_IF_FAILED(pm_spoolinput(run->ctx, run->source.names[i], pm_spool_whole));
    return pm_ok;
  }
  // --align=each holds every frame whole instead.
  if ((!o.align && !o.measure && !o.match_colors && !o.float_window && o.depth_scale == 1) ||
      o.align_each || o.align_scenes)
    return pm_ok;
  for (int i = 0; i < input_count(run->source); ++i)
    RETURN_IF_FAILED(pm_spoolinput(run->ctx, run->source.names[i], pm_spool_first_read));
  return pm_ok;
}

// For views read out of one packed picture, the question a failure to
// match them asks: "; is --layout=tb right?".
std::string layout_question(pair_layout layout) {
  for (const auto& name : layout_names)
    if (name.value == layout && layout != pair_layout::mpo)
      return std::string("; is --layout=") + name.name + " right?";
  return "";
}

// Whether the run remakes the right view from the pair's own disparities:
// --depth-scale, or the views between of a pair's wiggle.
bool remakes_views(const pair_run& run) {
  const bool of_depth =
      run.source.layout == pair_layout::depth || run.source.layout == pair_layout::sbs_depth;
  return run.options.depth_scale != 1 || (run.options.wiggle_frames > 2 && !of_depth);
}

// The measuring pass over the first frame, where the options ask for what
// it finds: the geometry and depth, the views' colours, the window.
pm_status measure_first_frame(pair_run* run) {
  const run_options& o = run->options;
  // --align=each measures every frame as it comes, the window's edges too.
  const bool geometry =
      ((o.align || o.float_window || remakes_views(*run)) && !o.align_each && !o.align_scenes) ||
      (o.measure && !o.align_scenes);
  measure_wants& wants = run->wants;
  wants.geometry = geometry;
  wants.colours = o.match_colors;
  // The window is judged against the screen where the run puts it.
  wants.window = o.float_window;
  wants.offset_from_geometry = o.align;
  wants.full = o.align_full;
  wants.offset = request_for(o, pair_measurement{}).offset;
  if (!geometry && !(o.match_colors && !o.align_each && !o.align_scenes)) return pm_ok;
  RETURN_IF_FAILED(
      measure_pair(run->ctx, run->source, o.target,
                   o.measure_picture != nullptr || remakes_views(*run) ? &run->sketch : nullptr,
                   wants, &run->measured));
  const pair_measurement& m = run->measured;
  if (o.float_window && !o.align && !o.measure && !m.found)
    pm_warn(run->ctx,
            "%s: the edges give too little to match (%zu consistent %s): no floating window",
            run->pair.c_str(), m.matches, m.matches == 1 ? "match" : "matches");
  else if (geometry && !m.found && remakes_views(*run) && !o.align)
    return pm_fail(run->ctx, pm_bad_input,
                   "cannot measure the pair's depth: its views give too little to match (%zu "
                   "consistent %s; a flat picture, noise, or two different scenes)%s",
                   m.matches, m.matches == 1 ? "match" : "matches",
                   layout_question(o.layout).c_str());
  else if (geometry && !m.found)
    return pm_fail(run->ctx, pm_bad_input,
                   "cannot align the views: they give too little to match (%zu consistent %s; a "
                   "flat picture, noise, or two different scenes); give the offset and --vertical "
                   "by hand%s",
                   m.matches, m.matches == 1 ? "match" : "matches",
                   layout_question(o.layout).c_str());
  if (geometry && !o.measure) warn_about(run->ctx, m, run->pair.c_str(), o, run->result);
  // A window asked for and not needed: said, so that no one wonders why.
  if (o.float_window && !o.measure && m.window_measured && m.window_left == 0 &&
      m.window_right == 0 && !o.align_each)
    pm_warn(run->ctx,
            "%s: no part of the scene at its left or right edge is in front of the screen%s: "
            "--float-window leaves the pair as it is",
            run->pair.c_str(),
            o.align && o.target == align_target::near ? " (--align puts the nearest on it)" : "");
  return pm_ok;
}

// --measure's line and picture, in place of an anaglyph.
pm_status write_the_measurement(pair_run* run) {
  warn_if_swapped(run->ctx, run->measured, run->pair.c_str(), run->options.layout);
  RETURN_IF_FAILED(write_measurement(
      run->ctx, run->options, run->measured, run->stated ? &run->stated_share : nullptr,
      run->options.measure_to_result && run->result != nullptr ? &run->result->measurement
                                                               : nullptr));
  if (run->options.measure_picture != nullptr)
    RETURN_IF_FAILED(write_measurement_picture(run->ctx, run->options, run->sketch, run->measured));
  return pm_ok;
}

// The inputs opened, the frames' request made from the options and the
// measurement, and the mixing (a matrix file and display data read before
// any image header).
pm_status open_input_and_mixing(pair_run* run) {
  const run_options& o = run->options;
  RETURN_IF_FAILED(open_pair_source(run->ctx, &run->input, run->source));
  run->request = request_for(o, run->measured);
  run->request.plain_grey = composes_as_ever(o);
  // The file's own offset, unless one is given or measured; the pair
  // itself is written as it is.
  if (run->stated && !o.offset_given && !o.align && o.out_layout == output_layout::anaglyph) {
    run->request.offset_is_share = true;
    run->request.offset_share = run->stated_share;
  }
  run->r.context = run->ctx;
  return mixing_for(run->ctx, o, &run->r.mix);
}

// One output file: a JPEG, PNG or PPM as the options say, carrying the
// metadata of the view it comes from.
pm_status open_output(pair_run* run, const char* name, const pm_stream* view, pm_stream** out) {
  const run_options& o = run->options;
  RETURN_IF_FAILED(name != nullptr ? pm_openwrite(run->ctx, name, out)
                                   : pm_openstdout(run->ctx, out));
  if (o.output == output_kind::png) RETURN_IF_FAILED(pm_writepng(*out));
  if (o.output == output_kind::jpeg) RETURN_IF_FAILED(pm_writejpeg(*out, o.quality));
  if (!o.strip) RETURN_IF_FAILED(pm_copymetadata(*out, view, o.no_gps));
  return pm_ok;
}

pm_status open_outputs(pair_run* run, pm_stream* frames) {
  const run_options& o = run->options;
  frame_output& out = run->out;
  out.context = run->ctx;
  out.layout = o.out_layout;
  run->outputs_open = true;
  // A film's frames go to its encoder.
  if (frames != nullptr) {
    run->outputs_given = true;
    out.first = frames;
    return pm_ok;
  }
  const pair_input& in = run->input;
  if (o.out_layout == output_layout::separate) {
    RETURN_IF_FAILED(open_output(run, view_file_name(o.output_path, "_L").c_str(),
                                 pair_left_stream(&in), &out.first));
    return open_output(run, view_file_name(o.output_path, "_R").c_str(), pair_right_stream(&in),
                       &out.second);
  }
  if (o.out_layout == output_layout::wiggle) {
    // Opened with the frame, once the views' size is known.
    out.animation_name = o.output_path;
    out.animation_format = o.output == output_kind::webp ? pm_animation_webp : pm_animation_gif;
    out.animation_delay_ms = o.wiggle_delay_ms;
    out.animation_quality = o.quality;
    return pm_ok;
  }
  if (o.out_layout == output_layout::mpo) {
    RETURN_IF_FAILED(pm_openmpowriter(run->ctx, o.output_path, &out.mpo));
    RETURN_IF_FAILED(pm_mpoview(out.mpo, 0, o.quality, &out.first));
    RETURN_IF_FAILED(pm_mpoview(out.mpo, 1, o.quality, &out.second));
    if (!o.strip) {
      RETURN_IF_FAILED(pm_copymetadata(out.first, pair_left_stream(&in), o.no_gps));
      RETURN_IF_FAILED(pm_copymetadata(out.second, pair_right_stream(&in), o.no_gps));
    }
    return pm_ok;
  }
  return open_output(run, o.output_path, pair_left_stream(&in), &out.first);
}

// The outputs put in place; after the first failure the rest are abandoned.
pm_status close_outputs(pair_run* run) {
  frame_output& out = run->out;
  pm_status status = pm_ok;
  if (run->outputs_open && !run->outputs_given) {
    if (out.mpo != nullptr) {
      status = pm_closempowriter(out.mpo);
    } else if (out.animation != nullptr) {
      status = pm_closeanimation(out.animation);
      out.animation = nullptr;
    } else {
      status = out.first != nullptr ? pm_closestream(out.first) : pm_ok;
      if (out.second != nullptr)
        status =
            status == pm_ok ? pm_closestream(out.second) : (pm_abandonstream(out.second), status);
    }
    out.mpo = nullptr;
    out.first = out.second = nullptr;
  }
  run->outputs_open = false;
  return status;
}

// Scores the anaglyph --evaluate names, on the first frame placed as a run
// would place its views, through the leak of the run's mixing.
pm_status evaluate(pair_run* run) {
  const run_options& o = run->options;
  bool begun = false;
  RETURN_IF_FAILED(begin_pair_frame(&run->input, 1, &begun));
  frame_request placed = run->request;
  placed.plain_grey = false;
  frame_plan plan;
  RETURN_IF_FAILED(plan_frame(placed, run->input, &plan));
  if (plan.corrected)
    return pm_fail(run->ctx, pm_misuse,
                   "--evaluate places the views by whole columns and rows: give the offset and "
                   "--vertical, not a turn, scale or keystone");
  display_data display{};
  RETURN_IF_FAILED(display_for(run->ctx, o.display, o.glasses, &display));
  frame_output& out = run->out;
  out.context = run->ctx;
  run->outputs_open = true;
  RETURN_IF_FAILED(o.output_path != nullptr ? pm_openwrite(run->ctx, o.output_path, &out.first)
                                            : pm_openstdout(run->ctx, &out.first));
  if (o.evaluate_map != nullptr) {
    output_kind kind = output_kind::ppm;
    RETURN_IF_FAILED(output_kind_by_extension(run->ctx, o.evaluate_map, &kind));
    RETURN_IF_FAILED(pm_openwrite(run->ctx, o.evaluate_map, &out.second));
    if (kind == output_kind::png) RETURN_IF_FAILED(pm_writepng(out.second));
    if (kind == output_kind::jpeg) RETURN_IF_FAILED(pm_writejpeg(out.second, o.quality));
  }
  // Scored as the eyes see it through the leak --crosstalk gives.
  worker_pool* pool = nullptr;
  RETURN_IF_FAILED(renderer_pool(&run->r, run->ctx, &pool));
  const mixing& m = run->r.mix;
  RETURN_IF_FAILED(evaluate_anaglyph(plan, &run->input, display, o.swap, o.evaluate_path, pool,
                                     out.first, m.cancels_crosstalk ? &m.crosstalk : nullptr,
                                     out.second));
  close_pair_input(&run->input);
  // The map first, then the score: as the score's stream was opened first.
  frame_output& o2 = run->out;
  pm_stream* map = o2.second;
  o2.second = nullptr;
  if (map != nullptr) {
    const pm_status closed = pm_closestream(map);
    if (closed != pm_ok) return closed;
  }
  return close_outputs(run);
}

// --align=each: the frame's measurement, made on the workers, and what
// follows from it for the frame.
pm_status follow_the_frame(pair_run* run) {
  const run_options& o = run->options;
  worker_pool* pool = nullptr;
  RETURN_IF_FAILED(renderer_pool(&run->r, run->ctx, &pool));
  run->wants.geometry = o.align;
  pair_measurement m;
  RETURN_IF_FAILED(measure_held_frame(&run->input, o.target, pool, run->wants, &m));
  if (o.align)
    run->request =
        request_for(o, follow_frame(&run->each, m, {run->input.width, run->input.height}));
  run->request.plain_grey = composes_as_ever(o);
  if (m.colours_fitted) run->measured.colours = m.colours;
  if (o.float_window)
    follow_window(&run->window, m, run->input.width, &run->r.mix.window_left,
                  &run->r.mix.window_right);
  return pm_ok;
}

// --align=scenes: the frame measured where it begins a scene, and the
// scene's alignment kept until the next cut.
pm_status follow_the_scene(pair_run* run) {
  const run_options& o = run->options;
  worker_pool* pool = nullptr;
  RETURN_IF_FAILED(renderer_pool(&run->r, run->ctx, &pool));
  run->wants.geometry = true;
  bool cut = false;
  pair_measurement m;
  RETURN_IF_FAILED(measure_at_cut(&run->input, o.target, pool, run->wants, &run->watch, &cut, &m));
  if (!cut) return pm_ok;
  if (!m.found) {
    ++run->each.unmeasured;
    return pm_ok;
  }
  run->scenes.push_back({run->frames_made, m});
  run->request = request_for(o, m);
  run->request.plain_grey = composes_as_ever(o);
  if (o.float_window)
    follow_window(&run->window, m, run->input.width, &run->r.mix.window_left,
                  &run->r.mix.window_right);
  return pm_ok;
}

// A scene's line: its number, first frame (and time, for a film), and
// where it sits: offset, vertical shift, turn, depth.
std::string scene_line(const pair_run& run, size_t index) {
  const scene& s = run.scenes[index];
  const pair_measurement& m = s.measured;
  const double width = m.width > 0 ? m.width : 1;
  char time[40] = "";
  if (run.options.frames_per_second > 0)
    std::snprintf(time, sizeof time, " time=%.2fs",
                  static_cast<double>(s.first_frame) / run.options.frames_per_second);
  char line[256];
  std::snprintf(line, sizeof line,
                "scene=%zu frame=%lld%s offset=%d vertical=%d rotation=%.3f nearest=%.2f%% "
                "farthest=%.2f%%\n",
                index + 1, static_cast<long long>(s.first_frame), time, m.offset, m.vertical,
                m.geometry.rotation_degrees, 100.0 * m.nearest / width, 100.0 * m.farthest / width);
  return line;
}

// The scenes whose depth spans more than the budget, in one warning.
void warn_of_deep_scenes(const pair_run& run) {
  std::string deep;
  size_t count = 0;
  for (size_t i = 0; i < run.scenes.size(); ++i) {
    const pair_measurement& m = run.scenes[i].measured;
    const double depth = (m.nearest - m.farthest) / (m.width > 0 ? m.width : 1);
    if (depth <= run.options.depth_budget) continue;
    char one[80];
    if (run.options.frames_per_second > 0)
      std::snprintf(one, sizeof one, "%s%.2f s (%.1f%%)", count > 0 ? ", " : "",
                    static_cast<double>(run.scenes[i].first_frame) / run.options.frames_per_second,
                    100 * depth);
    else
      std::snprintf(one, sizeof one, "%sframe %lld (%.1f%%)", count > 0 ? ", " : "",
                    static_cast<long long>(run.scenes[i].first_frame), 100 * depth);
    deep += one;
    ++count;
  }
  if (count == 0) return;
  pm_warn(run.ctx,
          "%s: %zu of its %zu scenes span more depth than the budget of %.1f%% of the width: the "
          "scenes from %s",
          run.pair.c_str(), count, run.scenes.size(), 100 * run.options.depth_budget, deep.c_str());
}

// --measure --align=scenes: every frame read, a line for each scene.
pm_status measure_the_scenes(pair_run* run) {
  RETURN_IF_FAILED(open_pair_source(run->ctx, &run->input, run->source));
  for (int frame = 1;; ++frame) {
    bool begun = false;
    RETURN_IF_FAILED(begin_pair_frame(&run->input, frame, &begun));
    if (!begun) break;
    if (pair_view_rows(&run->input) > 0) RETURN_IF_FAILED(follow_the_scene(run));
    ++run->frames_made;
    RETURN_IF_FAILED(end_pair_frame(&run->input));
  }
  close_pair_input(&run->input);
  if (run->scenes.empty())
    return pm_fail(run->ctx, pm_bad_input,
                   "cannot align the views of any scene: they give too little to match");
  warn_of_deep_scenes(*run);
  std::string text;
  for (size_t i = 0; i < run->scenes.size(); ++i) text += scene_line(*run, i);
  if (run->options.measure_to_result && run->result != nullptr) {
    run->result->measurement = text;
    return pm_ok;
  }
  pm_stream* out = nullptr;
  RETURN_IF_FAILED(run->options.output_path != nullptr
                       ? pm_openwrite(run->ctx, run->options.output_path, &out)
                       : pm_openstdout(run->ctx, &out));
  if (const pm_status s = pm_writetext(out, text.c_str()); s != pm_ok) {
    pm_abandonstream(out);
    return s;
  }
  return pm_closestream(out);
}

// The right view's colours through a table for each channel, at the
// frame's maxval.
void match_the_colours(pair_run* run) {
  const run_options& o = run->options;
  if (!o.match_colors) return;
  mixing& m = run->r.mix;
  if (run->measured.colours.identity) {
    m.match_tables = nullptr;
    return;
  }
  if (!run->match_tables.empty() && m.match_maxval == run->input.maxval && !o.align_each) return;
  run->match_tables.assign(3 * (static_cast<size_t>(run->input.maxval) + 1), 0);
  build_match_tables(run->measured.colours, run->input.maxval, run->match_tables.data());
  m.match_tables = run->match_tables.data();
  m.match_maxval = run->input.maxval;
}

// One frame, planned, its rows made and written; the outputs are opened
// with the first frame, once it has passed its checks.
pm_status make_frame(pair_run* run, pm_stream* frames) {
  const run_options& o = run->options;
  if (o.align_each && pair_view_rows(&run->input) > 0) RETURN_IF_FAILED(follow_the_frame(run));
  if (o.align_scenes && pair_view_rows(&run->input) > 0) RETURN_IF_FAILED(follow_the_scene(run));
  ++run->frames_made;
  match_the_colours(run);
  frame_plan plan;
  RETURN_IF_FAILED(plan_frame(run->request, run->input, &plan));
  const std::string unwritable = output_layout_fault(o.out_layout, plan.out_width, plan.out_height);
  if (!unwritable.empty())
    return pm_fail(run->ctx, pm_misuse, "%s: %s", run->pair.c_str(), unwritable.c_str());
  // Every buffer is allocated before the header is written, so that a run
  // that fails before its first row leaves standard output empty.
  RETURN_IF_FAILED(prepare_frame(&run->r, plan, run->input));
  if (!run->outputs_open) RETURN_IF_FAILED(open_outputs(run, frames));
  RETURN_IF_FAILED(
      begin_output_frame(&run->out, plan.out_width, plan.out_height, run->input.maxval));
  RETURN_IF_FAILED(render_frame(&run->r, plan, &run->input, &run->out));
  RETURN_IF_FAILED(end_output_frame(&run->out));
  return end_pair_frame(&run->input);
}

// A packed picture whose halves hardly look alike is most likely read in
// the wrong layout (a side-by-side film as top-bottom): said once, after
// its first frame, with the layout given.
// (The real pairs measured agree to 0.9 and more, at any exposure; the
// halves of a picture read the wrong way, 0.7 and less.)
constexpr double least_likeness = 0.8;

void warn_if_unlike(const pair_run* run) {
  const double likeness = first_frame_likeness(&run->input);
  if (likeness >= least_likeness) return;
  pm_warn(run->ctx, "%s: the two views hardly match (their brightness agrees to %.2f)%s",
          run->pair.c_str(), likeness, layout_question(run->options.layout).c_str());
}

pm_status make_frames(pair_run* run, pm_stream* frames) {
  window_follow& w = run->window;
  follow_window(&w, run->measured, run->input.width, &run->r.mix.window_left,
                &run->r.mix.window_right);
  for (int frame = 1;; ++frame) {
    bool begun = false;
    RETURN_IF_FAILED(begin_pair_frame(&run->input, frame, &begun));
    if (!begun) break;
    RETURN_IF_FAILED(make_frame(run, frames));
    if (frame == 1) warn_if_unlike(run);
    if (!run->options.frames) break;
  }
  close_pair_input(&run->input);
  RETURN_IF_FAILED(close_outputs(run));
  finish_renderer(&run->r);
  return pm_ok;
}

// --depth-scale: the right view remade from the left one and the pair's own
// disparities, each moved by offset + scale (disparity - offset) and
// placed at the request's offset, with nothing to correct.
pm_status remake_the_right_view(pair_run* run, int offset, double scale) {
  const pair_measurement& m = run->measured;
  // Matched once, however many views are remade from it.
  if (run->rescaled.map.disparities == nullptr)
    RETURN_IF_FAILED(match_densely(run->ctx, run->sketch, m, m.width, m.height, &run->rescaled));
  remake_at(&run->rescaled, offset, scale);
  run->input.remade = &run->rescaled.map;
  run->request.geometry = view_geometry{};
  run->request.left_geometry = view_geometry{};
  return pm_ok;
}

// The run's offset in columns (a stereo file's own is a share of the width).
int offset_in_columns(const pair_run& run) {
  const frame_request& r = run.request;
  return r.offset_is_share ? static_cast<int>(std::lround(r.offset_share * run.measured.width))
                           : r.offset;
}

// A wiggle of views between the pair: each made from the picture and its
// depth, or from the pair's own disparities, its disparities (and its
// offset) a share of the right view's, view after view into the one
// animation.
pm_status make_wiggle_views(pair_run* run, pm_stream* frames) {
  const int views = run->options.wiggle_frames;
  const frame_request whole = run->request;
  pair_source source = run->source;
  run->out.animation_views = views;
  for (int view = 1; view < views; ++view) {
    const double share = static_cast<double>(view) / (views - 1);
    source.synthesis = run->source.synthesis;
    source.synthesis.near_columns *= share;
    source.synthesis.far_columns *= share;
    source.synthesis.near_share *= share;
    close_pair_input(&run->input);
    RETURN_IF_FAILED(open_pair_source(run->ctx, &run->input, source));
    run->request = whole;
    // A pair's views between are remade from its own disparities (the
    // last is its right view, corrected as ever).
    if (remakes_views(*run) && view < views - 1)
      RETURN_IF_FAILED(remake_the_right_view(run, 0, share));
    run->request.offset = static_cast<int>(std::lround(whole.offset * share));
    run->request.offset_share = whole.offset_share * share;
    run->out.animation_view = view;
    bool begun = false;
    RETURN_IF_FAILED(begin_pair_frame(&run->input, 1, &begun));
    RETURN_IF_FAILED(make_frame(run, frames));
  }
  close_pair_input(&run->input);
  RETURN_IF_FAILED(close_outputs(run));
  finish_renderer(&run->r);
  return pm_ok;
}

// Said of a run that went well; a failing one has its failure to say.
void say_what_is_left(const pair_run& run) {
  if (run.options.align_scenes) warn_of_deep_scenes(run);
  if (run.one_file_twice)
    pm_warn(run.ctx, "%s and %s are one file, given as both views: the anaglyph has no depth",
            run.source.names[0], run.source.names[1]);
  if (run.each.unmeasured > 0)
    pm_warn(run.ctx,
            "%s: %d of the frames gave too little to match and kept the alignment before them",
            run.pair.c_str(), run.each.unmeasured);
}

}  // namespace

pair_layout stereo_layout_of(pm_context* ctx, const char* name) {
  if (pm_isdepthfile(ctx, name)) return pair_layout::depth;
  if (pm_isstereofile(ctx, name)) return pair_layout::mpo;
  pm_jpslayout jps;
  if (pm_readjpslayout(ctx, name, &jps)) {
    if (!jps.stereo) return pair_layout::two_files;
    if (jps.side_by_side)
      return jps.half ? (jps.left_first ? pair_layout::sbs_half : pair_layout::sbs_half_rl)
                      : (jps.left_first ? pair_layout::sbs : pair_layout::sbs_rl);
    return jps.half ? (jps.left_first ? pair_layout::tb_half : pair_layout::tb_half_rl)
                    : (jps.left_first ? pair_layout::tb : pair_layout::tb_rl);
  }
  const char* dot = std::strrchr(name, '.');
  if (dot != nullptr && strcasecmp(dot, ".jps") == 0) return pair_layout::sbs_rl;
  return pair_layout::two_files;
}

pm_status run_pair(pm_context* ctx, const run_options& options, const pair_source& source,
                   pm_stream* frames, run_result* result) {
  pair_run run(ctx, options, source, result);
  RETURN_IF_FAILED(check_the_run(&run, frames != nullptr));
  RETURN_IF_FAILED(make_readable_twice(&run));
  RETURN_IF_FAILED(measure_first_frame(&run));
  if (options.measure && options.align_scenes) return measure_the_scenes(&run);
  if (options.measure) return write_the_measurement(&run);
  RETURN_IF_FAILED(open_input_and_mixing(&run));
  if (options.evaluate_path != nullptr) return evaluate(&run);
  if (options.depth_scale != 1)
    RETURN_IF_FAILED(remake_the_right_view(&run, offset_in_columns(run), options.depth_scale));
  RETURN_IF_FAILED(options.wiggle_frames > 2 ? make_wiggle_views(&run, frames)
                                             : make_frames(&run, frames));
  say_what_is_left(run);
  return pm_ok;
}
