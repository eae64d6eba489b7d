// The library's runs: files as the command runs them, pictures in memory
// as sources and an output of rows, and the measurement as numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "film.h"
#include "library_parts.h"
#include "memory_pictures.h"
#include "output_plan.h"
#include "pair_run.h"
#include "run_inputs.h"
#include "status.h"

namespace {

// A lone file's layout, as the command finds it: a film's own, or a stereo
// file's by its content; a picture alone is refused as the command does.
pm_status resolve_lone_input(pm_context* ctx, run_options* run) {
  if (run->inputs[1] != nullptr || run->layout != pair_layout::two_files) return pm_ok;
  if (is_film(run->inputs[0])) return pm_ok;
  RETURN_IF_FAILED(pm_spoolinput(ctx, run->inputs[0], pm_spool_first_read));
  run->layout = stereo_layout_of(ctx, run->inputs[0]);
  if (run->layout != pair_layout::two_files) return pm_ok;
  return pm_fail(ctx, pm_misuse,
                 "%s is one picture: give the right view as a second file, or, if it holds both "
                 "views, their layout (options.layout: \"sbs\", \"tb\" or another)",
                 std::strcmp(run->inputs[0], "-") == 0 ? "standard input" : run->inputs[0]);
}

pm_status run_files(pm_context* ctx, const anaglyph_options* options, const char* left,
                    const char* right, const char* output, bool measure, run_result* result) {
  run_options run;
  RETURN_IF_FAILED(options_to_run(ctx, options, output, measure, &run));
  if (left == nullptr) return pm_fail(ctx, pm_misuse, "no left file was given");
  run.measure_to_result = measure;
  run.inputs[0] = left;
  run.inputs[1] = right;
  apply_context_settings(ctx, run);
  RETURN_IF_FAILED(refuse_clashing_outputs(ctx, run));
  RETURN_IF_FAILED(resolve_lone_input(ctx, &run));
  return run_inputs(ctx, run, result);
}

// The caller's pictures as the run's two inputs (or one, holding both).
struct memory_pair {
  pm_context* ctx;
  const anaglyph_picture* pictures[2];
};

constexpr const char* memory_names[2] = {"the left picture", "the right picture"};

pm_status open_memory_view(void* state, int index, pm_stream** stream) {
  const auto* pair = static_cast<const memory_pair*>(state);
  return open_picture_stream(pair->ctx, *pair->pictures[index], memory_names[index], stream);
}

pm_status run_pictures(pm_context* ctx, const anaglyph_options* options,
                       const anaglyph_picture* left, const anaglyph_picture* right, bool measure,
                       run_result* result, anaglyph_picture* made) {
  run_options run;
  RETURN_IF_FAILED(options_to_run(ctx, options, nullptr, measure, &run));
  if (left == nullptr) return pm_fail(ctx, pm_misuse, "no left picture was given");
  if (right == nullptr && run.layout == pair_layout::two_files)
    return pm_fail(ctx, pm_misuse,
                   "one picture without the right view: give it, or the layout that holds both "
                   "views (options.layout: \"sbs\", \"tb\" or another)");
  if (right != nullptr && run.layout != pair_layout::two_files)
    return pm_fail(ctx, pm_misuse, "a layout is for one picture that holds both views, not two");
  if (run.layout == pair_layout::mpo)
    return pm_fail(ctx, pm_misuse, "an MPO is a file: give it to anaglyph_make_files");
  if (run.out_layout == output_layout::mpo || run.out_layout == output_layout::separate ||
      run.out_layout == output_layout::wiggle)
    return pm_fail(ctx, pm_misuse,
                   "a picture in memory is one picture: give --output-layout as sbs, tb or "
                   "another of one picture, or use anaglyph_make_files");
  RETURN_IF_FAILED(check_picture(ctx, *left, memory_names[0]));
  if (right != nullptr) RETURN_IF_FAILED(check_picture(ctx, *right, memory_names[1]));
  run.measure_to_result = measure;
  run.inputs[0] = memory_names[0];
  run.inputs[1] = right != nullptr ? memory_names[1] : nullptr;
  apply_context_settings(ctx, run);
  memory_pair pair{ctx, {left, right}};
  pair_source source;
  source.layout = run.layout;
  source.names[0] = run.inputs[0];
  source.names[1] = run.inputs[1];
  source.open_stream = open_memory_view;
  source.state = &pair;
  if (measure) return run_pair(ctx, run, source, nullptr, result);
  pm_stream* out = nullptr;
  RETURN_IF_FAILED(pm_openmemorywrite(ctx, "the picture made", &out));
  const pm_status status = run_pair(ctx, run, source, out, result);
  if (status != pm_ok) {
    pm_abandonstream(out);
    return status;
  }
  unsigned char* bytes = nullptr;
  size_t size = 0;
  RETURN_IF_FAILED(pm_closememorywrite(out, &bytes, &size));
  return ppm_bytes_to_picture(ctx, bytes, size, made);
}

// --measure's line as numbers; its fields are "name=value", in its order.
void take_measurement(const std::string& line, anaglyph_measurement* m) {
  *m = anaglyph_measurement{};
  std::snprintf(m->line, sizeof m->line, "%.*s", static_cast<int>(line.size()) - 1, line.c_str());
  for (const char* field = m->line; field != nullptr && *field != '\0';) {
    const char* space = std::strchr(field, ' ');
    std::sscanf(field, "offset=%d", &m->offset);
    std::sscanf(field, "vertical=%lf", &m->vertical);
    std::sscanf(field, "rotation=%lf", &m->rotation);
    std::sscanf(field, "scale=%lf", &m->scale);
    std::sscanf(field, "keystone=%lf,%lf", &m->keystone_x, &m->keystone_y);
    std::sscanf(field, "left_rotation=%lf", &m->left_rotation);
    std::sscanf(field, "left_keystone=%lf", &m->left_keystone);
    std::sscanf(field, "radial=%lf,%lf", &m->radial_k1, &m->radial_k2);
    std::sscanf(field, "matches=%ld", &m->matches);
    std::sscanf(field, "residual=%lf", &m->residual);
    std::sscanf(field, "nearest=%lf", &m->nearest);
    std::sscanf(field, "farthest=%lf", &m->farthest);
    field = space != nullptr ? space + 1 : nullptr;
  }
}

}  // namespace

extern "C" {

anaglyph_status anaglyph_make_files(anaglyph_context* caller, const char* left, const char* right,
                                    const char* output, const anaglyph_options* options) {
  call_context call(caller);
  if (call.ctx == nullptr) return call.end(pm_no_memory);
  if (output == nullptr) return call.end(pm_fail(call.ctx, pm_misuse, "no output file was given"));
  run_result result;
  return call.end(run_files(call.ctx, options, left, right, output, false, &result));
}

anaglyph_status anaglyph_measure_files(anaglyph_context* caller, const char* left,
                                       const char* right, const anaglyph_options* options,
                                       anaglyph_measurement* measurement) {
  call_context call(caller);
  if (call.ctx == nullptr) return call.end(pm_no_memory);
  run_result result;
  const pm_status status = run_files(call.ctx, options, left, right, nullptr, true, &result);
  if (status == pm_ok) take_measurement(result.measurement, measurement);
  return call.end(status);
}

anaglyph_status anaglyph_make(anaglyph_context* caller, const anaglyph_picture* left,
                              const anaglyph_picture* right, const anaglyph_options* options,
                              anaglyph_picture* made) {
  *made = anaglyph_picture{};
  call_context call(caller);
  if (call.ctx == nullptr) return call.end(pm_no_memory);
  run_result result;
  return call.end(run_pictures(call.ctx, options, left, right, false, &result, made));
}

anaglyph_status anaglyph_measure(anaglyph_context* caller, const anaglyph_picture* left,
                                 const anaglyph_picture* right, const anaglyph_options* options,
                                 anaglyph_measurement* measurement) {
  call_context call(caller);
  if (call.ctx == nullptr) return call.end(pm_no_memory);
  run_result result;
  const pm_status status = run_pictures(call.ctx, options, left, right, true, &result, nullptr);
  if (status == pm_ok) take_measurement(result.measurement, measurement);
  return call.end(status);
}

void anaglyph_picture_free(anaglyph_picture* picture) {
  if (picture == nullptr) return;
  std::free(picture->pixels);
  *picture = anaglyph_picture{};
}

}  // extern "C"
