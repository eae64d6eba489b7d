#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "batch.h"
#include "corvane_cli.h"
#include "crosstalk_chart_picture.h"
#include "film.h"
#include "film_progress.h"
#include "offset.h"
#include "options.h"
#include "output_plan.h"
#include "pair_run.h"
#include "run_inputs.h"

namespace {

constexpr const char* usage_text = "leftppmfile rightppmfile [horizontal_offset]";
constexpr const char* layout_usage_text = "--layout=LAYOUT pairfile [horizontal_offset]";

int write_chart(pm_context* ctx, const run_options& options) {
  if (options.operand_count > 0)
    pm_errorf("--crosstalk-chart writes the chart alone: give no pictures, only -o FILE");
  pm_stream* out = options.output_path != nullptr ? pm_openw(options.output_path) : pm_stdout();
  if (options.output == output_kind::png) pm_check(pm_writepng(out));
  if (options.output == output_kind::jpeg) pm_check(pm_writejpeg(out, options.quality));
  pm_check(write_crosstalk_chart(out, options.glasses));
  pm_close(out);
  (void)ctx;
  return 0;
}

// The offset operand: read as atoi reads it, with a warning where it holds
// no digits (a file name given by mistake, most likely).
void take_offset_operand(run_options* o, const char* operand) {
  if (o->offset_given)
    pm_errorf("the offset is given twice, as --offset and as the operand '%s': give one", operand);
  if (!offset_has_digits(operand)) {
    struct stat info;
    // A name that exists is no file to write to, as -o would.
    if (::stat(operand, &info) == 0)
      pm_warningf(
          "the offset '%s' has no leading digits, so it is read as 0 (%s is a file "
          "already: give the offset as a number)",
          operand, operand);
    else
      pm_warningf(
          "the offset '%s' has no leading digits, so it is read as 0; to write a file, "
          "give -o %s",
          operand, operand);
  }
  o->offset_given = true;
  o->offset = parse_offset(operand);
}

// The inputs and the offset, from the operands: a stereo file alone (MPO,
// LIF, HEIF, JPS) needs no --layout, nor does a film whose signalling says
// it, and a number after one file that names no file is its offset. A
// picture alone is the left view without its right one.
void resolve_operands(pm_context* ctx, run_options* o) {
  struct stat info;
  const bool lone =
      o->operand_count == 1 || (o->operand_count == 2 && is_whole_number(o->operands[1]) &&
                                ::stat(o->operands[1], &info) != 0);
  bool lone_film = false;
  if (o->layout == pair_layout::two_files && lone) {
    lone_film = is_film(o->operands[0]);
    if (!lone_film) {
      // (An input that is not a file is kept for the look inside.)
      pm_check(pm_spoolinput(ctx, o->operands[0], pm_spool_first_read));
      o->layout = stereo_layout_of(ctx, o->operands[0]);
    }
  }
  const bool one_input = o->layout != pair_layout::two_files || lone_film;
  const int inputs = one_input ? 1 : 2;
  if ((o->operand_count != inputs && o->operand_count != inputs + 1) || (!one_input && lone)) {
    // One picture alone is the left view without its right one, unless it
    // holds both: then its layout says where each is. (A name that is no
    // file gets the usage line alone.)
    if (!one_input && lone &&
        (std::strcmp(o->operands[0], "-") == 0 || ::stat(o->operands[0], &info) == 0))
      pm_messagef(
          "%s is one picture: give the right view as a second file, or, if it holds both "
          "views, their layout: --layout=sbs (side by side), tb (top and bottom) or another "
          "(anaglyph --help lists them)",
          std::strcmp(o->operands[0], "-") == 0 ? "standard input" : o->operands[0]);
    pm_usage(one_input ? layout_usage_text : usage_text);
  }
  o->inputs[0] = o->operands[0];
  o->inputs[1] = one_input ? nullptr : o->operands[1];
  // The left view's depth map stands for the right view's file.
  // (A file of a view and its depth holds both.)
  if (o->layout == pair_layout::depth)
    o->inputs[1] = o->depth_path != nullptr ? o->depth_path : o->inputs[0];
  if (o->operand_count == inputs + 1) take_offset_operand(o, o->operands[inputs]);
}

}  // namespace

int run_anaglyph(int argc, char** argv) {
  pm_setversiondetails(video_formats);
  ppm_init(&argc, argv);
  pm_sethelp(run_options_help);
  run_options options = parse_run_options(argc, argv);
  pm_context* ctx = pm_clicontext();
  apply_context_settings(ctx, options);
  // Nothing is written until every output is known not to be an input.
  if (!options.batch) pm_check(refuse_clashing_outputs(ctx, options));
  if (options.crosstalk_chart) return write_chart(ctx, options);
  if (options.batch) return run_batch(options);
  resolve_operands(ctx, &options);
  film_progress progress;
  if (!options.quiet && ::isatty(STDERR_FILENO) == 1) {
    options.film.progress = show_film_progress;
    options.film.progress_user = &progress;
  }
  run_result result;
  pm_check(run_inputs(ctx, options, &result));
  return 0;
}
