#include "run.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "batch.h"
#include "colour_methods.h"
#include "common_cover.h"
#include "corvane.h"
#include "display_choice.h"
#include "evaluate.h"
#include "matrix_file.h"
#include "measure.h"
#include "mix.h"
#include "offset.h"
#include "options.h"
#include "pair_input.h"
#include "render_frame.h"
#include "view_geometry.h"
#include "worker_pool.h"

namespace {

constexpr int default_offset = 30;
constexpr const char* usage_text = "leftppmfile rightppmfile [horizontal_offset]";
constexpr const char* layout_usage_text = "--layout=LAYOUT pairfile [horizontal_offset]";

// The grey red/cyan anaglyph with the right view in red is the tool's
// original output, made by brightness rows and compose_anaglyph_row; every
// other choice goes through the mixing loop.
// An offset as a number alone: [+-]digits.
bool is_whole_number(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

bool is_plain_grey(const run_options& options) {
  return options.method == anaglyph_method::gray && options.glasses == anaglyph_glasses::red_cyan &&
         !options.swap;
}

const linear_matrices& dubois_linear_for(anaglyph_glasses glasses) {
  switch (glasses) {
    case anaglyph_glasses::green_magenta:
      return dubois_linear_green_magenta;
    case anaglyph_glasses::amber_blue:
      return dubois_linear_amber_blue;
    default:
      return dubois_linear_red_cyan;
  }
}

// The colour-science method of the options, but for its tables, which
// follow each frame's maxval. The display data is read here, before any
// image.
colour_method colour_method_for(const run_options& options) {
  colour_method m{};
  m.kind = options.method == anaglyph_method::dubois_linear   ? colour_kind::dubois_linear
           : options.method == anaglyph_method::least_squares ? colour_kind::least_squares
                                                              : colour_kind::lab;
  m.left_first = options.swap;
  m.dubois = dubois_linear_for(options.glasses);
  if (m.kind != colour_kind::dubois_linear) {
    const display_data d = display_for(options.display, options.glasses);
    if (!least_squares_projection(d, &m.ls))
      pm_errorf(
          "the display data's two filters let the same light through: no least-squares "
          "anaglyph can be made with it");
    m.eyes = eye_model_of(d);
  }
  return m;
}

mix_coefficients coefficients_for(const run_options& options) {
  switch (options.method) {
    case anaglyph_method::dubois:
      return dubois_coefficients(options.glasses);
    case anaglyph_method::matrix:
      return read_matrix_file(options.matrix_path);
    default:
      return channel_copy_coefficients(options.glasses);
  }
}

// An offset beyond the width would leave no column to both views and read
// beyond a row, so it is refused before output.
void check_shifts(int offset, bool offset_from_user, double vertical, int width, int height) {
  if (offset < -width || offset > width) {
    if (offset_from_user)
      pm_errorf("horizontal offset %d is outside -%d..%d (the image width)", offset, width, width);
    pm_errorf(
        "the default horizontal offset %d is outside -%d..%d (the image width): give an "
        "offset as the third argument",
        offset, width, width);
  }
  if (vertical < -height || vertical > height)
    pm_errorf("vertical shift %.0f is outside -%d..%d (the image height)", vertical, height,
              height);
}

// How the views are to be placed: the offset, and the right view's
// geometry, from the command line and the measurement.
struct alignment {
  int offset = 0;
  bool offset_from_user = false;
  view_geometry geometry;  // shift_rows in whole rows unless measured
};

alignment alignment_for(const run_options& options, const pair_measurement& measured,
                        const char* offset_operand) {
  alignment a;
  a.offset_from_user = offset_operand != nullptr || options.offset_given || options.align;
  a.offset = offset_operand != nullptr ? parse_offset(offset_operand)
             : options.offset_given    ? options.offset
             : options.align           ? measured.offset
                                       : default_offset;
  if (options.align) a.geometry = measured.geometry;
  // What is given by hand wins over what was measured.
  if (options.vertical_given) a.geometry.shift_rows = options.vertical;
  if (options.rotation_given) a.geometry.rotation_degrees = options.rotation;
  if (options.scale_given) a.geometry.scale = options.scale;
  if (options.keystone_given) {
    a.geometry.keystone_x = options.keystone_x;
    a.geometry.keystone_y = options.keystone_y;
  }
  return a;
}

// A geometry that moves no corner by half a pixel is whole-row shifting,
// which keeps the views' own samples.
constexpr double resampling_threshold = 0.5;

frame_plan plan_frame(const run_options& options, bool plain_grey, const alignment& a,
                      const pair_input& input) {
  frame_plan plan;
  const int width = input.width, height = input.height;
  plan.offset = a.offset;
  plan.crop = options.crop;
  plan.geometry = a.geometry;
  plan.out_width = width;
  plan.out_height = height;
  // Rows of width 0 hold nothing, so a picture with no rows or no columns
  // is complete with its header, whatever shifts were asked for; the
  // shifts are checked (and only then used) where there are rows.
  if (pair_view_rows(&input) == 0) return plan;
  check_shifts(a.offset, a.offset_from_user, a.geometry.shift_rows, width, height);
  plan.corrected = largest_corner_move(a.geometry, {width, height}) >= resampling_threshold;
  plan.placement = placement_for_offset(a.offset);
  if (plan.corrected) {
    if (plan.crop) {
      const pixel_rectangle kept =
          largest_common_rectangle(right_source_map(a.geometry, {width, height}), {width, height},
                                   plan.placement.left_from, plan.placement.right_from);
      plan.out_width = kept.width;
      plan.out_height = kept.height;
      plan.first_row = kept.y;
      plan.placement.left_from += kept.x;
      plan.placement.right_from += kept.x;
    }
    return plan;
  }
  plan.vertical = static_cast<int>(std::lround(a.geometry.shift_rows));
  if (plan.crop) {
    plan.out_width = width - std::abs(a.offset);
    plan.out_height = height - std::abs(plan.vertical);
    plan.placement = cropped_placement(plan.placement);
  }
  // The original composition serves the offsets it is defined for. A
  // measured pair read packed is mixed on the workers instead, to the same
  // bytes: --align costs a reading of the pair more than a plain run.
  const bool measured_on_workers = options.align && pm_threads() > 1 && reads_packed_rows(&input);
  plan.original =
      plain_grey && a.offset >= 0 && plan.vertical == 0 && !plan.crop && !measured_on_workers;
  return plan;
}

// --align and --measure read the first frame twice, and an MPO file is read
// at two places at once: an input that is not a regular file is kept in a
// temporary copy for that. For the measuring pass the copy is of what it
// reads (the first frame), which the run then reads again before it goes on
// with the input itself; an MPO file is copied whole.
void make_readable_twice(const run_options& options, const char* const* names, int inputs) {
  if (options.layout == pair_layout::mpo) pm_spoolinput(names[0], pm_spool_whole);
  // --align=each holds every frame whole instead.
  if ((!options.align && !options.measure) || options.align_each) return;
  for (int i = 0; i < inputs; ++i) pm_spoolinput(names[i], pm_spool_first_read);
}

// A number as printed with the given decimals, without a minus before 0.
double shown(double value, int decimals) {
  const double unit = 0.5 * std::pow(10.0, -decimals);
  return std::fabs(value) < unit ? 0.0 : value;
}

// Writes --measure's line, on standard output or in the -o file.
void write_measurement(const run_options& options, const pair_measurement& m) {
  const view_geometry& g = m.geometry;
  const double width = m.width > 0 ? m.width : 1;
  char line[400];
  std::snprintf(line, sizeof line,
                "offset=%d vertical=%d rotation=%.3f scale=%.4f keystone=%.5f,%.5f matches=%zu "
                "residual=%.2f nearest=%.2f%% farthest=%.2f%%\n",
                m.offset, m.vertical, shown(g.rotation_degrees, 3), g.scale, shown(g.keystone_x, 5),
                shown(g.keystone_y, 5), m.matches, m.residual, shown(100.0 * m.nearest / width, 2),
                shown(100.0 * m.farthest / width, 2));

  pm_stream* out = options.output_path != nullptr ? pm_openw(options.output_path) : pm_stdout();
  pm_writetext(out, line);
  pm_close(out);
}

// Stereo photographers keep the depth of a picture within 1/30 of its width
// (the nearest and the farthest point that far apart on the screen), so
// that the eyes can take it in at once.
constexpr double comfortable_depth = 1.0 / 30;
// A median distance from the fitted geometry above this (rows) means the
// views do not follow a planar transform: lens distortion, or something in
// the scene that moved between two shots.
constexpr double uncertain_residual = 0.75;

// What --align says about the measurement, in a line each.
void warn_about(const pair_measurement& m) {
  if (m.all_negative)
    pm_message(
        "warning: every measured disparity is negative: the left and right files may be given "
        "the wrong way round");
  if (m.residual > uncertain_residual)
    pm_messagef(
        "warning: the views agree with the measured geometry only to %.1f rows (the median of "
        "%zu matches): lens distortion or a scene that moved; check the result",
        m.residual, m.matches);
  const double depth = (m.nearest - m.farthest) / (m.width > 0 ? m.width : 1);
  if (depth > comfortable_depth)
    pm_messagef(
        "warning: the scene's depth spans %.1f%% of the width (nearest %.1f%%, farthest %.1f%%), "
        "more than the 1/30 (3.3%%) that is comfortable to view: frame closer objects out, or "
        "view it smaller",
        100 * depth, 100 * m.nearest / m.width, 100 * m.farthest / m.width);
}

// --align=each: the alignment as it goes from frame to frame. A frame that
// cannot be measured keeps the one before it; a measurement within a
// column, a row and half a pixel at the corners of the one before is kept
// from jumping by the noise of the measuring.
struct frame_alignments {
  bool any = false;
  pair_measurement current;
  int unmeasured = 0;
};

void measure_one_row(void* pass, const rgb_pixel* left, const rgb_pixel* right) {
  measure_rows(static_cast<measuring_pass*>(pass), left, right);
}

pair_measurement measure_held_frame(pair_input* input, align_target target, frame_alignments* each,
                                    worker_pool* pool) {
  measuring_pass pass;
  begin_measuring(&pass, input->width, pair_view_rows(input), input->maxval);
  hold_pair_frame(input, measure_one_row, &pass);
  const pair_measurement m = finish_measuring(&pass, target, pool);
  if (!m.found) {
    ++each->unmeasured;
    return each->current;
  }
  const frame_size frame{input->width, input->height};
  view_geometry difference = m.geometry;
  difference.rotation_degrees -= each->current.geometry.rotation_degrees;
  difference.scale /= each->current.geometry.scale > 0 ? each->current.geometry.scale : 1;
  difference.keystone_x -= each->current.geometry.keystone_x;
  difference.keystone_y -= each->current.geometry.keystone_y;
  const bool moved = !each->any || std::abs(m.offset - each->current.offset) > 1 ||
                     std::abs(m.vertical - each->current.vertical) > 1 ||
                     largest_corner_move(difference, frame) > resampling_threshold;
  if (moved) each->current = m;
  each->any = true;
  return each->current;
}

}  // namespace

int run_anaglyph(int argc, char** argv) {
  ppm_init(&argc, argv);
  pm_sethelp(run_options_help);
  run_options options = parse_run_options(argc, argv);
  pm_setmemorylimit(options.memory_limit != 0 ? options.memory_limit : pm_memorylimit(),
                    "--memory-limit=SIZE raises it");
  pm_applyorientation(!options.keep_orientation);
  pm_setthreads(options.threads > 0 ? options.threads : available_cores());
  if (options.batch) return run_batch(options, argc, argv);
  // A stereo camera's MPO file alone needs no --layout: it is known by its
  // content. (An input that is not a file is kept for the look inside.)
  // So is an MPO file and an offset.
  const bool lone = options.operand_count == 1 ||
                    (options.operand_count == 2 && is_whole_number(options.operands[1]));
  if (options.layout == pair_layout::two_files && lone) {
    pm_spoolinput(options.operands[0], pm_spool_first_read);
    if (pm_ismpofile(options.operands[0])) options.layout = pair_layout::mpo;
  }
  const bool one_input = options.layout != pair_layout::two_files;
  const int inputs = one_input ? 1 : 2;
  if (options.operand_count != inputs && options.operand_count != inputs + 1)
    pm_usage(one_input ? layout_usage_text : usage_text);
  const char* names[2] = {options.operands[0], one_input ? nullptr : options.operands[1]};
  const bool offset_given = options.operand_count == inputs + 1;
  if (offset_given && options.offset_given)
    pm_errorf("the offset is given twice, as --offset and as the operand '%s': give one",
              options.operands[inputs]);
  if (offset_given && !offset_has_digits(options.operands[inputs]))
    pm_messagef(
        "warning: the offset '%s' has no leading digits, so it is read as 0; to write a file, "
        "give -o %s",
        options.operands[inputs], options.operands[inputs]);
  // A picture is binary: on a terminal it is only noise, as gzip knows.
  if (!options.measure && options.evaluate_path == nullptr && options.output_path == nullptr &&
      pm_isterminal(pm_stdout()))
    pm_errorf(
        "will not write a picture to a terminal: redirect standard output to a file or a pipe, "
        "or give -o FILE");

  // Standard output written onto an input would destroy it before it is read.
  if (options.output_path == nullptr) {
    for (int i = 0; i < inputs; ++i) pm_refuseinputasoutput(names[i]);
    if (options.evaluate_path != nullptr) pm_refuseinputasoutput(options.evaluate_path);
  }
  make_readable_twice(options, names, inputs);
  pair_measurement measured;
  if ((options.align && !options.align_each) || options.measure) {
    measured = measure_pair(options.layout, names, options.target);
    if (!measured.found)
      pm_error(
          "cannot align the views: they give too little to match (a flat picture, noise, or two "
          "different scenes); give the offset and --vertical by hand");
    if (options.measure) {
      if (measured.all_negative)
        pm_message(
            "warning: every measured disparity is negative: the left and right files may be "
            "given the wrong way round");
      write_measurement(options, measured);
      return 0;
    }
    warn_about(measured);
  }
  pair_input input;
  open_pair_input(&input, options.layout, names);
  const char* offset_operand = offset_given ? options.operands[inputs] : nullptr;
  alignment a = alignment_for(options, measured, offset_operand);
  const bool plain_grey = is_plain_grey(options);
  renderer r;
  // Worker threads for the mixing paths, started with the first frame that
  // needs them; the original composition makes its rows on this thread.
  r.threads_wanted = options.threads > 0 ? options.threads : available_cores();
  // Read (and refused, if need be) before any image header.
  const grey_views grey = views_made_grey(options.method);
  r.matrix = mix_matrix_for(
      plain_grey ? channel_copy_coefficients(options.glasses) : coefficients_for(options),
      options.swap);
  r.left_grey = options.swap ? grey.first : grey.other;
  r.right_grey = options.swap ? grey.other : grey.first;
  if (works_in_linear_light(options.method)) {
    r.colour_science = true;
    r.colour = colour_method_for(options);
  }

  if (options.evaluate_path != nullptr) {
    begin_pair_frame(&input, 1);
    const frame_plan plan = plan_frame(options, false, a, input);
    if (plan.corrected)
      pm_errorf(
          "--evaluate places the views by whole columns and rows: give the offset and "
          "--vertical, not a turn, scale or keystone");
    prepare_frame(&r, plan, input);
    pm_stream* out = options.output_path != nullptr ? pm_openw(options.output_path) : pm_stdout();
    evaluate_anaglyph(&r, plan, &input, display_for(options.display, options.glasses), options.swap,
                      options.evaluate_path, out);
    close_pair_input(&input);
    pm_close(out);
    if (r.pool != nullptr) stop_worker_pool(r.pool);
    return 0;
  }

  // The output is opened once the first frame has passed its checks; a file
  // is written as a temporary one, put in place only when the run succeeds.
  pm_stream* out = nullptr;
  frame_alignments each;
  for (int frame = 1; begin_pair_frame(&input, frame); ++frame) {
    if (options.align_each && pair_view_rows(&input) > 0) {
      // The workers match every frame's blocks, and then mix its rows.
      if (r.pool == nullptr && r.threads_wanted > 1) r.pool = start_worker_pool(r.threads_wanted);
      a = alignment_for(options, measure_held_frame(&input, options.target, &each, r.pool),
                        offset_operand);
    }
    const frame_plan plan = plan_frame(options, plain_grey, a, input);
    // Every buffer is allocated before the header is written, so that a run
    // that fails before its first row leaves standard output empty.
    prepare_frame(&r, plan, input);
    if (out == nullptr) {
      out = options.output_path != nullptr ? pm_openw(options.output_path) : pm_stdout();
      if (options.output == output_kind::png) pm_writepng(out);
      if (options.output == output_kind::jpeg) pm_writejpeg(out, options.quality);
      if (!options.strip) pm_copymetadata(out, pair_left_stream(&input), options.no_gps);
    }
    ppm_writeppminit(out, plan.out_width, plan.out_height, input.maxval, 0);
    render_frame(&r, plan, &input, out);
    end_pair_frame(&input);
    if (!options.frames) break;
  }

  close_pair_input(&input);
  pm_close(out);
  if (r.pool != nullptr) stop_worker_pool(r.pool);
  if (each.unmeasured > 0)
    pm_messagef(
        "warning: %d of the frames gave too little to match and kept the alignment "
        "before them",
        each.unmeasured);
  return 0;
}
