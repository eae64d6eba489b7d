// What a run is asked, as the command line or libanaglyph's caller asks it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "choose_offset.h"
#include "colour_methods.h"
#include "corvane.h"
#include "film_types.h"
#include "pair_input.h"
#include "pair_layout.h"
#include "pair_output.h"

// The most operands any form of the command takes; more are counted only.
constexpr int max_operands = 3;

// GIF and WebP hold a wiggle picture (--output-layout=wiggle), nothing else.
enum class output_kind { ppm, png, jpeg, gif, webp };

// What a run is asked to do: what the command line's options and operands
// say, or what a caller of libanaglyph sets. The run reads inputs (the
// views' files, or the one file that holds both), offset and the options;
// the operands are the command line's own.
struct run_options {
  anaglyph_glasses glasses = anaglyph_glasses::red_cyan;
  anaglyph_method method = anaglyph_method::gray;
  bool swap = false;
  const char* matrix_path = nullptr;    // --matrix=FILE: method matrix
  const char* display = nullptr;        // --display=crt|lcd|FILE; nullptr: crt
  const char* evaluate_path = nullptr;  // --evaluate=ANAGLYPH: score it, write no image
  const char* evaluate_map = nullptr;   // --evaluate-map=FILE: and draw the scores there
  pair_layout layout = pair_layout::two_files;
  // The layout a film's own signalling gave, as --layout names it (for
  // --measure), or nullptr.
  const char* signalled_layout = nullptr;
  bool frames = false;  // each input holds a sequence of images
  bool align = false;   // measure the offset (and the vertical shift) from the pair
  align_target target = align_target::near;
  bool align_each = false;  // with --frames, measure every frame
  bool align_full = false;  // --align=full: both views rectified, turned as they ask
  // --align=scenes: a film's frames measured at each cut, each scene kept
  // at its first frame's alignment.
  bool align_scenes = false;
  // --depth=FILE: the right view made from the left one and FILE, its
  // depth map (or with --layout=sbs-depth from the depth beside it), as
  // --depth-near and --depth-range say.
  const char* depth_path = nullptr;
  view_synthesis_settings synthesis;
  // --depth-scale: the pair's depth F times the depth as shot (1: as shot,
  // the right view as read).
  double depth_scale = 1;
  // A film's frames a second (0: not a film, or unknown), for scenes' times.
  double frames_per_second = 0;
  // The right view's geometry by hand (--rotate, --scale, --keystone).
  bool rotation_given = false, scale_given = false, keystone_given = false;
  double rotation = 0, scale = 1, keystone_x = 0, keystone_y = 0;
  // The left view's, where both are corrected (--left-rotate, --left-keystone).
  bool left_rotation_given = false, left_keystone_given = false;
  double left_rotation = 0, left_keystone = 0;
  bool radial_given = false;
  double radial_k1 = 0, radial_k2 = 0;  // both lenses' bend
  bool vertical_given = false;
  double vertical = 0;   // rows the right view's content sits below the left's
  bool measure = false;  // print the measurement instead of an image
  // --measure=FILE: a picture of the measurement too, as FILE's extension asks.
  const char* measure_picture = nullptr;
  bool crop = false;          // leave out what only one view reaches
  bool match_colors = false;  // the right view's colours matched to the left's
  // --crosstalk=F,O: the leaks into the first-named filter's eye and the
  // other's, as fractions; both 0 for none.
  double leak_first = 0, leak_other = 0;
  bool crosstalk_chart = false;  // write the chart to read them off
  bool float_window = false;     // mask the edges the near scene is cut by
  // The depth a pair may span before --align warns, a share of the width:
  // by default 1/15, twice the 1/30 rule of thumb for a projected picture,
  // as stereo photographers allow a picture seen on a monitor or in print.
  double depth_budget = 1.0 / 15;
  bool quiet = false;  // no warnings
  // --output-layout: the pair itself instead of an anaglyph.
  output_layout out_layout = output_layout::anaglyph;
  const char* output_path = nullptr;  // -o FILE: instead of standard output
  // -o FILM.mkv (.mp4, .mov, ...): a film, encoded as these settings say.
  bool film_out = false;
  film_settings film;
  bool film_settings_given = false;
  // --start-frame, --frame-count: a part of a film, frames start_frame to
  // start_frame + frame_count - 1 (-1: to the end).
  int64_t start_frame = 0;
  int64_t frame_count = -1;
  bool film_part_given = false;
  // Two films lined up: by their sound (--sync=audio), or the right one
  // started right_start seconds after the left (--right-start).
  bool sync_audio = false;
  bool right_start_given = false;
  double right_start = 0;
  // --measure of a film: its frames and keyframes, as " frames=N
  // keyframes=0,30,...", or empty.
  std::string film_index;
  output_kind output = output_kind::ppm;  // by the name's extension, or --output-format
  // JPEG quality. 92 keeps the sharp red/cyan edges free of visible
  // ringing at 4:4:4; above 95 files grow quickly for little gain.
  int quality = 92;
  // --wiggle-delay: how long a wiggle picture shows each view. 120 ms is
  // about what stereo photographers' wiggles use: slower reads as two
  // pictures, faster as a flicker.
  int wiggle_delay_ms = 120;
  // --wiggle-frames: the views a wiggle shows, the left and the right and
  // those made between them from a depth map.
  int wiggle_frames = 2;
  bool strip = false;   // no EXIF or ICC profile in the output
  bool no_gps = false;  // the EXIF without its GPS block
  bool offset_given = false;
  int offset = 0;  // --offset=N, the offset operand's twin
  // --batch: every operand a file of a pair, each anaglyph written to
  // output_dir, jobs pairs at once (0: the cores available).
  bool batch = false;
  const char* output_dir = nullptr;
  int jobs = 0;
  bool output_format_given = false;
  std::vector<const char*> all_operands;  // every operand, in order
  size_t memory_limit = 0;                // bytes for a picture decoded whole; 0: the default
  bool keep_orientation = false;          // --no-orientation: JPEGs as stored
  int threads = 0;                        // --threads=N; 0: the cores available
  int operand_count = 0;                  // may exceed max_operands
  const char* operands[max_operands] = {};
  // The inputs the run reads: two files, or one for a layout.
  const char* inputs[2] = {nullptr, nullptr};
  // The run writes no warnings of its depth but gives it back: a pair's run
  // inside --batch, which says it in one line for all.
  bool depth_to_result = false;
  // --measure's line goes into the result, not to the output (a caller of
  // libanaglyph asked for it).
  bool measure_to_result = false;
};

// What a run found out that its caller may want: the depth a pair spans
// where it is more than the budget, as a share of the width (else -1).
struct run_result {
  double too_deep = -1;
  std::string measurement;  // with options.measure_to_result: the line, ending in '\n'
};

// The format of a picture that a file name's extension asks for (.ppm/.pnm,
// .png, .jpg/.jpeg); another extension fails, naming the allowed ones.
pm_status output_kind_by_extension(pm_context* ctx, const char* path, output_kind* kind);

// The same for -o, which may also name a wiggle picture (.gif, .webp).
pm_status written_kind_by_extension(pm_context* ctx, const char* path, output_kind* kind);

// The extension written for a format: .ppm, .png, .jpg, .gif or .webp.
const char* output_extension(output_kind kind);

// The allowed extensions of an output file, for reports.
extern const char* const output_extensions_allowed;
