#include "pair_run.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "alignment.h"
#include "corvane.h"
#include "display_choice.h"
#include "evaluate.h"
#include "frame_plan.h"
#include "measure.h"
#include "mixing_choice.h"
#include "offset.h"
#include "output_names.h"
#include "pair_input.h"
#include "renderer.h"
#include "worker_pool.h"

namespace {

constexpr const char* usage_text = "leftppmfile rightppmfile [horizontal_offset]";
constexpr const char* layout_usage_text = "--layout=LAYOUT pairfile [horizontal_offset]";

// --align, --measure and --match-colors read the first frame twice, and an MPO file is read
// at two places at once: an input that is not a regular file is kept in a
// temporary copy for that. For the measuring pass the copy is of what it
// reads (the first frame), which the run then reads again before it goes on
// with the input itself; an MPO file is copied whole.
void make_readable_twice(const run_options& options, const char* const* names, int inputs) {
  if (options.layout == pair_layout::mpo) pm_spoolinput(names[0], pm_spool_whole);
  // --align=each holds every frame whole instead.
  if ((!options.align && !options.measure && !options.match_colors && !options.float_window) ||
      options.align_each)
    return;
  for (int i = 0; i < inputs; ++i) pm_spoolinput(names[i], pm_spool_first_read);
}

// One output file: a JPEG, PNG or PPM as the options say, carrying the
// metadata of the view it comes from.
pm_stream* open_output(const run_options& options, const char* name, const pm_stream* view) {
  // A film's frames go into its encoder's pipe.
  if (options.output_descriptor >= 0)
    return pm_openwdescriptor(options.output_descriptor, name != nullptr ? name : "the film");
  pm_stream* out = name != nullptr ? pm_openw(name) : pm_stdout();
  if (options.output == output_kind::png) pm_writepng(out);
  if (options.output == output_kind::jpeg) pm_writejpeg(out, options.quality);
  if (!options.strip) pm_copymetadata(out, view, options.no_gps);
  return out;
}

void open_outputs(const run_options& options, const pair_input& input, frame_output* out) {
  if (options.out_layout == output_layout::separate) {
    out->first = open_output(options, view_file_name(options.output_path, "_L").c_str(),
                             pair_left_stream(&input));
    out->second = open_output(options, view_file_name(options.output_path, "_R").c_str(),
                              pair_right_stream(&input));
    return;
  }
  if (options.out_layout == output_layout::mpo) {
    out->mpo = pm_openmpowriter(options.output_path);
    out->first = pm_mpoview(out->mpo, 0, options.quality);
    out->second = pm_mpoview(out->mpo, 1, options.quality);
    if (!options.strip) {
      pm_copymetadata(out->first, pair_left_stream(&input), options.no_gps);
      pm_copymetadata(out->second, pair_right_stream(&input), options.no_gps);
    }
    return;
  }
  out->first = open_output(options, options.output_path, pair_left_stream(&input));
}

void close_outputs(frame_output* out) {
  if (out->mpo != nullptr) {
    pm_closempowriter(out->mpo);
  } else {
    if (out->first != nullptr) pm_close(out->first);
    if (out->second != nullptr) pm_close(out->second);
  }
  free_output(out);
}

// Scores the anaglyph --evaluate names, on the first frame placed as a run
// would place its views, through the leak of the run's mixing (m).
void evaluate(const run_options& options, pair_input* input, const frame_request& request,
              const mixing& m) {
  begin_pair_frame(input, 1);
  frame_request placed = request;
  placed.plain_grey = false;
  const frame_plan plan = plan_frame(placed, *input);
  if (plan.corrected)
    pm_errorf(
        "--evaluate places the views by whole columns and rows: give the offset and "
        "--vertical, not a turn, scale or keystone");
  pm_stream* out = options.output_path != nullptr ? pm_openw(options.output_path) : pm_stdout();
  pm_stream* map = nullptr;
  if (options.evaluate_map != nullptr) {
    map = pm_openw(options.evaluate_map);
    const output_kind kind = output_kind_by_extension(options.evaluate_map);
    if (kind == output_kind::png) pm_writepng(map);
    if (kind == output_kind::jpeg) pm_writejpeg(map, options.quality);
  }
  // Scored as the eyes see it through the leak --crosstalk gives.
  worker_pool* pool = pm_threads() > 1 ? start_worker_pool(pm_threads()) : nullptr;
  evaluate_anaglyph(plan, input, display_for(options.display, options.glasses), options.swap,
                    options.evaluate_path, pool, out, m.cancels_crosstalk ? &m.crosstalk : nullptr,
                    map);
  if (map != nullptr) pm_close(map);
  if (pool != nullptr) stop_worker_pool(pool);
  close_pair_input(input);
  pm_close(out);
}

// How warnings name the pair: its file, or both of them.
std::string pair_name(const char* const* names, int inputs) {
  const auto shown = [](const char* name) {
    return std::strcmp(name, "-") == 0 ? std::string("standard input") : std::string(name);
  };
  return inputs == 1 ? shown(names[0]) : shown(names[0]) + " and " + shown(names[1]);
}

// Whether two names are one file, by what they are on the disk.
bool same_file(const char* a, const char* b) {
  struct stat first, second;
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

pair_layout stereo_layout_of(const char* name) {
  if (pm_isstereofile(name)) return pair_layout::mpo;
  pm_jpslayout jps;
  if (pm_readjpslayout(name, &jps)) {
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

int run_pair(run_options options) {
  // (A film's frames are --frames by nature: its run says so before this.)
  if (options.align_each && !options.frames)
    pm_errorf("--align=each measures every frame of --frames: give --frames, or --align alone");
  // A stereo file alone (MPO, LIF, HEIF, JPS) needs no --layout: it is
  // known by its content. (An input that is not a file is kept for the look
  // inside.) So is one and an offset.
  // (A number that is no file's name is the offset.)
  struct stat offset_file;
  const bool lone = options.operand_count == 1 ||
                    (options.operand_count == 2 && is_whole_number(options.operands[1]) &&
                     ::stat(options.operands[1], &offset_file) != 0);
  if (options.layout == pair_layout::two_files && lone) {
    pm_spoolinput(options.operands[0], pm_spool_first_read);
    options.layout = stereo_layout_of(options.operands[0]);
  }
  const bool one_input = options.layout != pair_layout::two_files;
  const int inputs = one_input ? 1 : 2;
  if ((options.operand_count != inputs && options.operand_count != inputs + 1) ||
      (!one_input && lone)) {
    // One picture alone is the left view without its right one, unless it
    // holds both: then its layout says where each is. (A name that is no
    // file gets the usage line alone.)
    struct stat info;
    if (!one_input && lone &&
        (std::strcmp(options.operands[0], "-") == 0 || ::stat(options.operands[0], &info) == 0))
      pm_messagef(
          "%s is one picture: give the right view as a second file, or, if it holds both "
          "views, their layout: --layout=sbs (side by side), tb (top and bottom) or another "
          "(anaglyph --help lists them)",
          std::strcmp(options.operands[0], "-") == 0 ? "standard input" : options.operands[0]);
    pm_usage(one_input ? layout_usage_text : usage_text);
  }
  const char* names[2] = {options.operands[0], one_input ? nullptr : options.operands[1]};
  const bool offset_given = options.operand_count == inputs + 1;
  if (offset_given && options.offset_given)
    pm_errorf("the offset is given twice, as --offset and as the operand '%s': give one",
              options.operands[inputs]);
  if (offset_given && !offset_has_digits(options.operands[inputs])) {
    const char* operand = options.operands[inputs];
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
  const bool one_file_twice =
      !one_input && std::strcmp(names[0], "-") != 0 &&
      (std::strcmp(names[0], names[1]) == 0 || same_file(names[0], names[1]));
  const std::string pair = pair_name(names, inputs);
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
  // A stereo file may state the offset it is to be shown at.
  double stated_share = 0;
  const bool stated =
      options.layout == pair_layout::mpo && pm_stereofileoffset(names[0], &stated_share);
  const char* offset_operand = offset_given ? options.operands[inputs] : nullptr;
  // --align=each measures every frame as it comes, the window's edges too.
  const bool geometry =
      ((options.align || options.float_window) && !options.align_each) || options.measure;
  measure_wants wants;
  wants.geometry = geometry;
  wants.colours = options.match_colors;
  // The window is judged against the screen where the run puts it.
  wants.window = options.float_window;
  wants.offset_from_geometry = options.align;
  wants.offset = request_for(options, pair_measurement{}, offset_operand).offset;
  pair_measurement measured;
  if (geometry || (options.match_colors && !options.align_each)) {
    measurement_sketch sketch;
    measured = measure_pair(options.layout, names, options.target,
                            options.measure_picture != nullptr ? &sketch : nullptr, wants);
    if (options.float_window && !options.align && !options.measure && !measured.found)
      pm_warningf("%s: the edges give too little to match (%zu consistent %s): no floating window",
                  pair.c_str(), measured.matches, measured.matches == 1 ? "match" : "matches");
    else if (geometry && !measured.found)
      pm_errorf(
          "cannot align the views: they give too little to match (%zu consistent %s; a flat "
          "picture, noise, or two different scenes); give the offset and --vertical by hand",
          measured.matches, measured.matches == 1 ? "match" : "matches");
    if (options.measure) {
      warn_if_swapped(measured, pair.c_str());
      write_measurement(options, measured, stated ? &stated_share : nullptr);
      if (options.measure_picture != nullptr) write_measurement_picture(options, sketch, measured);
      free_sketch(&sketch);
      return 0;
    }
    if (geometry) warn_about(measured, pair.c_str(), options);
  }
  pair_input input;
  open_pair_input(&input, options.layout, names);
  frame_request request = request_for(options, measured, offset_operand);
  request.plain_grey = composes_as_ever(options);
  // The file's own offset, unless one is given or measured; the pair
  // itself is written as it is.
  if (stated && offset_operand == nullptr && !options.offset_given && !options.align &&
      options.out_layout == output_layout::anaglyph) {
    request.offset_is_share = true;
    request.offset_share = stated_share;
  }
  // Read (and refused, if need be) before any image header.
  renderer r;
  r.mix = mixing_for(options);

  if (options.evaluate_path != nullptr) {
    evaluate(options, &input, request, r.mix);
    return 0;
  }

  // The output is opened once the first frame has passed its checks; a file
  // is written as a temporary one, put in place only when the run succeeds.
  frame_output out;
  out.layout = options.out_layout;
  bool opened = false;
  frame_alignments each;
  window_follow window;
  follow_window(&window, measured, input.width, &r.mix.window_left, &r.mix.window_right);
  std::vector<uint16_t> match_tables;
  for (int frame = 1; begin_pair_frame(&input, frame); ++frame) {
    if (options.align_each && pair_view_rows(&input) > 0) {
      // The workers match every frame's blocks, and then mix its rows.
      wants.geometry = options.align;
      const pair_measurement m =
          measure_held_frame(&input, options.target, renderer_pool(&r), wants);
      if (options.align)
        request = request_for(options, follow_frame(&each, m, {input.width, input.height}),
                              offset_operand);
      request.plain_grey = composes_as_ever(options);
      if (m.colours_fitted) measured.colours = m.colours;
      if (options.float_window)
        follow_window(&window, m, input.width, &r.mix.window_left, &r.mix.window_right);
    }
    // The right view's colours through a table for each channel, at the
    // frame's maxval.
    if (options.match_colors && !measured.colours.identity &&
        (match_tables.empty() || r.mix.match_maxval != input.maxval || options.align_each)) {
      match_tables.assign(3 * (static_cast<size_t>(input.maxval) + 1), 0);
      build_match_tables(measured.colours, input.maxval, match_tables.data());
      r.mix.match_tables = match_tables.data();
      r.mix.match_maxval = input.maxval;
    } else if (options.match_colors && measured.colours.identity) {
      r.mix.match_tables = nullptr;
    }
    const frame_plan plan = plan_frame(request, input);
    const std::string unwritable =
        output_layout_fault(options.out_layout, plan.out_width, plan.out_height);
    if (!unwritable.empty()) pm_errorf("%s: %s", pair.c_str(), unwritable.c_str());
    // Every buffer is allocated before the header is written, so that a run
    // that fails before its first row leaves standard output empty.
    prepare_frame(&r, plan, input);
    if (!opened) {
      open_outputs(options, input, &out);
      opened = true;
    }
    begin_output_frame(&out, plan.out_width, plan.out_height, input.maxval);
    render_frame(&r, plan, &input, &out);
    end_output_frame(&out);
    end_pair_frame(&input);
    if (!options.frames) break;
  }

  close_pair_input(&input);
  close_outputs(&out);
  finish_renderer(&r);
  // Said of a run that went well; a failing one has its failure to say.
  if (one_file_twice)
    pm_warningf("%s and %s are one file, given as both views: the anaglyph has no depth", names[0],
                names[1]);
  if (each.unmeasured > 0)
    pm_warningf(
        "%s: %d of the frames gave too little to match and kept the alignment "
        "before them",
        pair.c_str(), each.unmeasured);
  return 0;
}
