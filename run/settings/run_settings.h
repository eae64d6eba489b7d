// The run's settings by name, as the command line's long options and
// libanaglyph's callers name them: each value checked against what it
// allows as it is applied, then all of them together. A failure is a
// status on the context, in the words the command line prints.
#pragma once

#include <cstddef>

#include "corvane.h"
#include "run_options.h"

// The order is that of setting_table and must stay so: an id is used as an index into the table
// and into settings_given. A new id takes the same place in both lists, and a case in the group of
// apply_setting.cpp that should take it; without a case it is accepted and does nothing.
enum class setting_id {
  glasses,
  method,
  swap,
  matrix,
  display,
  // Prints a score in place of a picture, so it excludes --measure, --frames and the layouts that
  // write the pair.
  evaluate,
  layout,
  frames,
  output_layout,
  codec,
  crf,
  pix_fmt,
  // One of the two settings that may stand alone; its words can be combined, parse_align sets the
  // rules.
  align,
  vertical,
  rotate,
  scale,
  keystone,
  left_rotate,
  left_keystone,
  radial,
  measure,
  // Given in per cent and held as a share: 0.5 is kept as 0.005.
  depth_budget,
  quiet,
  crop,
  match_colors,
  crosstalk,
  crosstalk_chart,
  float_window,
  // Needs --evaluate beside it, whose scores it draws.
  evaluate_map,
  offset,
  output,
  output_format,
  quality,
  strip,
  no_gps,
  batch,
  output_dir,
  jobs,
  memory_limit,
  threads,
  no_orientation,
  start_frame,
  frame_count,
  // Takes one word, audio, and excludes --right-start.
  sync,
  right_start,
  // Changes the layout to depth during check_settings, so it allows no --layout of its own.
  depth,
  depth_near,
  depth_range,
  depth_scale,
  wiggle_delay,
  wiggle_frames,
  // This and help have table lines and places in settings_given like the rest, but applying them
  // changes nothing.
  version,
  help
};

// Whether a setting takes a value. An optional one left out arrives as an empty string, which
// apply_geometry tells apart for --align and --measure.
enum class value_kind { none, required, optional };

// One line of the table. It describes a setting and does not enforce it: the limits are arguments
// in apply_setting.cpp, so a changed range has to be changed there and in the text.
struct setting_entry {
  // Without the leading dashes, which the reports add themselves.
  const char* name;
  setting_id id;
  value_kind value;
  // Put in brackets after a refused value, so it is worded to follow "allowed:". It is empty for a
  // setting that takes no value.
  const char* allowed;  // for reports
};

// Being inline, it is one table for the whole program however many files include it, and being
// constexpr its order can be checked while building. Each line stands at the index of its id:
// glasses at 0, method at 1.
inline constexpr setting_entry setting_table[] = {
    {"glasses", setting_id::glasses, value_kind::required, "red-cyan, green-magenta or amber-blue"},
    {"method", setting_id::method, value_kind::required,
     "gray, color, half-color, dubois, dubois-linear, least-squares or lab"},
    {"swap", setting_id::swap, value_kind::none, ""},
    {"matrix", setting_id::matrix, value_kind::required, "the name of a file of 18 numbers"},
    {"display", setting_id::display, value_kind::required,
     "crt, lcd or the name of a file of 27 numbers"},
    {"evaluate", setting_id::evaluate, value_kind::required,
     "the name of an anaglyph picture to score: PPM, PNG or JPEG"},
    {"layout", setting_id::layout, value_kind::required,
     "sbs, sbs-rl, sbs-half, sbs-half-rl, tb, tb-rl, tb-half, tb-half-rl, mpo or sbs-depth"},
    {"frames", setting_id::frames, value_kind::none, ""},
    {"output-layout", setting_id::output_layout, value_kind::required,
     "sbs, sbs-rl, tb, tb-rl, sbs-half, tb-half, mpo, separate or wiggle"},
    {"codec", setting_id::codec, value_kind::required, "h264, hevc or ffv1"},
    {"crf", setting_id::crf, value_kind::required,
     "a whole number from 0 (lossless) to 51, the encoder's quality"},
    {"pix-fmt", setting_id::pix_fmt, value_kind::required, "yuv420p or yuv444p"},
    {"align", setting_id::align, value_kind::optional,
     "near, center, each, scenes or full, or several of them: center,full,each"},
    {"vertical", setting_id::vertical, value_kind::required,
     "a number of rows, negative when the right view's content is higher"},
    {"rotate", setting_id::rotate, value_kind::required,
     "degrees from -10 to 10, positive when the right view's content is turned counter-clockwise"},
    {"scale", setting_id::scale, value_kind::required,
     "from 0.8 to 1.25, above 1 when the right view's content is larger"},
    {"keystone", setting_id::keystone, value_kind::required,
     "two numbers from -0.2 to 0.2, as --measure prints them: K1,K2"},
    {"left-rotate", setting_id::left_rotate, value_kind::required,
     "degrees from -10 to 10, positive when the left view's content is turned counter-clockwise"},
    {"left-keystone", setting_id::left_keystone, value_kind::required,
     "a number from -0.2 to 0.2, as --measure prints left_keystone"},
    {"radial", setting_id::radial, value_kind::required,
     "two numbers from -0.3 to 0.3, as --measure prints radial: K1,K2"},
    {"measure", setting_id::measure, value_kind::optional,
     "the name of a picture to draw the measurement in (.png, .jpg or .ppm)"},
    {"depth-budget", setting_id::depth_budget, value_kind::required,
     "a share of the width in per cent, from 0.5 to 50"},
    {"quiet", setting_id::quiet, value_kind::none, ""},
    {"crop", setting_id::crop, value_kind::none, ""},
    {"match-colors", setting_id::match_colors, value_kind::none, ""},
    {"crosstalk", setting_id::crosstalk, value_kind::required,
     "two per cents from 0 to 50, the first filter's eye's leak and the other's: 6,4"},
    {"crosstalk-chart", setting_id::crosstalk_chart, value_kind::none, ""},
    {"float-window", setting_id::float_window, value_kind::none, ""},
    {"evaluate-map", setting_id::evaluate_map, value_kind::required,
     "a file name ending in .png, .jpg, .jpeg, .ppm or .pnm"},
    {"offset", setting_id::offset, value_kind::required,
     "a whole number of columns, negative to bring the scene forward"},
    {"output", setting_id::output, value_kind::required,
     "a file name ending in .jpg, .jpeg, .png, .ppm or .pnm"},
    {"output-format", setting_id::output_format, value_kind::required,
     "ppm, png, jpeg, or for --output-layout=wiggle gif or webp"},
    {"quality", setting_id::quality, value_kind::required, "a JPEG or WebP quality from 1 to 100"},
    {"strip", setting_id::strip, value_kind::none, ""},
    {"no-gps", setting_id::no_gps, value_kind::none, ""},
    {"batch", setting_id::batch, value_kind::none, ""},
    {"output-dir", setting_id::output_dir, value_kind::required, "the folder to write to"},
    {"jobs", setting_id::jobs, value_kind::required,
     "a whole number of pairs at once from 1 to 256"},
    {"memory-limit", setting_id::memory_limit, value_kind::required,
     "a size in MiB, or with a unit: 512M, 2G"},
    {"threads", setting_id::threads, value_kind::required,
     "a whole number of threads from 1 to 256"},
    {"no-orientation", setting_id::no_orientation, value_kind::none, ""},
    {"start-frame", setting_id::start_frame, value_kind::required,
     "the number of a film's first frame to make, from 0"},
    {"frame-count", setting_id::frame_count, value_kind::required,
     "how many of a film's frames to make, from 1"},
    {"sync", setting_id::sync, value_kind::required, "audio"},
    {"right-start", setting_id::right_start, value_kind::required,
     "seconds the right film started after the left, negative where before: 0.24"},
    {"depth", setting_id::depth, value_kind::required,
     "the name of the left view's depth map: a grey picture"},
    {"depth-near", setting_id::depth_near, value_kind::required, "light or dark"},
    {"depth-range", setting_id::depth_range, value_kind::required,
     "the nearest and the farthest disparity in columns: 40,0"},
    {"depth-scale", setting_id::depth_scale, value_kind::required,
     "a factor of the depth as shot, from 0 (none) to 4: 0.5 halves it"},
    {"wiggle-delay", setting_id::wiggle_delay, value_kind::required,
     "milliseconds each view is shown, from 20 to 2000"},
    {"wiggle-frames", setting_id::wiggle_frames, value_kind::required,
     "the views a wiggle shows, from 2 (the pair) to 16"},
    {"version", setting_id::version, value_kind::none, ""},
    {"help", setting_id::help, value_kind::none, ""},
};
// Counted from the table, so a new line also widens settings_given.
inline constexpr size_t setting_count = sizeof setting_table / sizeof setting_table[0];

// The table is in the order of setting_id, so that an id is also an index.
constexpr bool table_follows_ids() {
  // Walks the table's lines and compares each id with its position. If the first two lines changed
  // places, index 0 would hold the id of method, which is 1, and the result would be false. It
  // goes by the table's length and not by the enum's, so an id added at the end must be given its
  // line by hand.
  for (size_t i = 0; i < setting_count; ++i)
    if (static_cast<size_t>(setting_table[i].id) != i) return false;
  return true;
}
// A line out of place stops the build; otherwise name_of would report the wrong setting and
// nothing at run time would show it.
static_assert(table_follows_ids());

// The value each setting was given (empty for one that takes none), by
// id; nullptr where it was not given.
struct settings_given {
  // Starts as nullptr throughout, which means not given; an empty string means given without a
  // value, and the two must not be mixed up. The pointers are borrowed, so the texts have to
  // outlive this struct.
  const char* value[setting_count] = {};
  // An enum class does not turn into an index by itself, hence the cast. There is no range check:
  // the id must be one that has a line in the table.
  const char* operator[](setting_id id) const { return value[static_cast<size_t>(id)]; }
};

// The setting of a name length bytes long, or nullptr.
const setting_entry* find_setting(const char* name, size_t length);

// Sets what one setting says; its value (empty where it takes none) is
// checked against what it allows.
pm_status apply_setting(pm_context* ctx, const setting_entry& entry, const char* value,
                        run_options* options);

// What the settings say together: combinations that cannot be, and what
// follows from them (the output format of -o's name).
pm_status check_settings(pm_context* ctx, run_options* options, const settings_given& given);
