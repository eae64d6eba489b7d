// Each setting into the run's options, grouped by what it decides: the
// mixing, the views' geometry, layouts and films, the outputs and how the
// run itself goes.
#include <cstring>

#include "run_settings.h"
#include "setting_values.h"
#include "status.h"

namespace {

// A picture's name whose format cannot be written is refused now, not at
// the end.
pm_status refuse_unwritable(pm_context* ctx, const char* name) {
  // Callers need just the status here, so the kind found is dropped.
  output_kind kind;
  return output_kind_by_extension(ctx, name, &kind);
}

// How the views are mixed, and what is scored.
pm_status apply_mixing(pm_context* ctx, const setting_entry& entry, const char* value,
                       run_options* o, bool* done) {
  *done = true;
  // Each group raises done before its switch and lowers it in the default case, so done says
  // whether the setting belongs to the group and not whether its value was good. A case added here
  // needs no line of its own for that.
  switch (entry.id) {
    case setting_id::glasses:
      return look_up(ctx, glasses_names, entry, value, &o->glasses);
    case setting_id::method:
      return look_up(ctx, method_names, entry, value, &o->method);
    case setting_id::swap:
      o->swap = true;
      return pm_ok;
    case setting_id::matrix:
      // A file's name is taken as given: nothing here opens the file or looks at its extension.
      o->matrix_path = value;
      return pm_ok;
    case setting_id::display:
      o->display = value;
      return pm_ok;
    case setting_id::evaluate:
      o->evaluate_path = value;
      return pm_ok;
    case setting_id::evaluate_map:
      // The name is stored before its extension is checked, so after a failure the options still
      // hold it. The status decides, not the field.
      o->evaluate_map = value;
      return refuse_unwritable(ctx, value);
    case setting_id::crosstalk:
      // The bounds are in per cent and are tested on the numbers as typed; the division must come
      // after, and the macro leaves before it when either number is refused.
      RETURN_IF_FAILED(
          parse_decimal_pair(ctx, entry, value, 0, 50, &o->leak_first, &o->leak_other));
      // Shares of one from here on: 6,4 becomes 0.06 and 0.04.
      o->leak_first /= 100;
      o->leak_other /= 100;
      return pm_ok;
    case setting_id::crosstalk_chart:
      o->crosstalk_chart = true;
      return pm_ok;
    default:
      *done = false;
      return pm_ok;
  }
}

// The views' alignment and corrections, measured or by hand.
pm_status apply_geometry(pm_context* ctx, const setting_entry& entry, const char* value,
                         run_options* o, bool* done) {
  *done = true;
  switch (entry.id) {
    case setting_id::align:
      o->align = true;
      // The value is optional. Given alone, the setting just turns alignment on and leaves the
      // target and the align_ flags as they were; parse_align would refuse an empty word as
      // unknown.
      return value[0] != '\0' ? parse_align(ctx, entry, value, o) : pm_ok;
    case setting_id::rotate:
      // The flag tells a given 0 from no setting at all, which the number alone cannot. It is
      // raised before the value is parsed, so it stays up after a refused value.
      o->rotation_given = true;
      return parse_decimal(ctx, entry, value, -10, 10, &o->rotation);
    case setting_id::scale:
      o->scale_given = true;
      // The limits mirror each other, 0.8 being 1 / 1.25: the same correction is allowed either
      // way.
      return parse_decimal(ctx, entry, value, 0.8, 1.25, &o->scale);
    case setting_id::keystone:
      o->keystone_given = true;
      return parse_decimal_pair(ctx, entry, value, -0.2, 0.2, &o->keystone_x, &o->keystone_y);
    case setting_id::left_rotate:
      o->left_rotation_given = true;
      return parse_decimal(ctx, entry, value, -10, 10, &o->left_rotation);
    case setting_id::left_keystone:
      o->left_keystone_given = true;
      return parse_decimal(ctx, entry, value, -0.2, 0.2, &o->left_keystone);
    case setting_id::radial:
      o->radial_given = true;
      return parse_decimal_pair(ctx, entry, value, -0.3, 0.3, &o->radial_k1, &o->radial_k2);
    case setting_id::vertical:
      o->vertical_given = true;
      // Parsed as a decimal, so a part of a row such as 1.5 is accepted, unlike --offset. The
      // bounds are the largest int and its negative.
      return parse_decimal(ctx, entry, value, -2147483647.0, 2147483647.0, &o->vertical);
    case setting_id::measure:
      o->measure = true;
      // Without a name the measurement is still made, and measure_picture is left untouched.
      if (value[0] == '\0') return pm_ok;
      o->measure_picture = value;
      return refuse_unwritable(ctx, value);
    case setting_id::crop:
      o->crop = true;
      return pm_ok;
    case setting_id::match_colors:
      o->match_colors = true;
      return pm_ok;
    case setting_id::float_window:
      o->float_window = true;
      return pm_ok;
    case setting_id::depth_budget:
      // From per cent to a share of one, after the range test: 2 becomes 0.02. check_film_output
      // later hands the share on to the synthesis.
      RETURN_IF_FAILED(parse_decimal(ctx, entry, value, 0.5, 50, &o->depth_budget));
      o->depth_budget /= 100;
      return pm_ok;
    case setting_id::offset:
      o->offset_given = true;
      // parse_rows serves columns as well: a whole number of either sign, with no limit but the
      // int's.
      return parse_rows(ctx, entry, value, &o->offset);
    default:
      *done = false;
      return pm_ok;
  }
}

// Where the views are in the inputs, and the film written.
pm_status apply_layout(pm_context* ctx, const setting_entry& entry, const char* value,
                       run_options* o, bool* done) {
  *done = true;
  switch (entry.id) {
    case setting_id::layout:
      return look_up(ctx, layout_names, entry, value, &o->layout);
    case setting_id::frames:
      o->frames = true;
      return pm_ok;
    case setting_id::output_layout:
      return look_up(ctx, output_layout_names, entry, value, &o->out_layout);
    case setting_id::codec:
      // Raised by --codec, --crf and --pix-fmt alike, so that check_film_output can refuse them
      // together where no film is written.
      o->film_settings_given = true;
      return look_up(ctx, codec_names, entry, value, &o->film.codec);
    case setting_id::crf:
      o->film_settings_given = true;
      return parse_count(ctx, entry, value, 0, 51, &o->film.crf);
    case setting_id::pix_fmt:
      o->film_settings_given = true;
      return look_up(ctx, pixel_names, entry, value, &o->film.pixels);
    case setting_id::start_frame: {
      // parse_count writes an int, so the number passes through a local one. The field and the
      // flag are set only once it has parsed.
      int frame = 0;
      RETURN_IF_FAILED(parse_count(ctx, entry, value, 0, 2147483647, &frame));
      o->start_frame = frame;
      o->film_part_given = true;
      return pm_ok;
    }
    case setting_id::depth:
      o->depth_path = value;
      return pm_ok;
    case setting_id::depth_near:
      // The words are compared exactly, so Light or DARK is refused. What is kept is a bool: dark
      // gives true, light false.
      if (std::strcmp(value, "light") != 0 && std::strcmp(value, "dark") != 0)
        return unknown_value(ctx, entry, value);
      o->synthesis.near_is_dark = std::strcmp(value, "dark") == 0;
      return pm_ok;
    case setting_id::depth_scale:
      // 1 is the depth as shot, and check_film_output takes it as nothing asked for; 0 is allowed.
      return parse_decimal(ctx, entry, value, 0, 4, &o->depth_scale);
    case setting_id::wiggle_delay:
      return parse_count(ctx, entry, value, 20, 2000, &o->wiggle_delay_ms);
    case setting_id::wiggle_frames:
      return parse_count(ctx, entry, value, 2, 16, &o->wiggle_frames);
    case setting_id::depth_range:
      o->synthesis.range_given = true;
      // The nearest comes first: 40,0 puts 40 in near_columns and 0 in far_columns. Either may be
      // negative.
      return parse_decimal_pair(ctx, entry, value, -100000, 100000, &o->synthesis.near_columns,
                                &o->synthesis.far_columns);
    case setting_id::sync:
      if (std::strcmp(value, "audio") != 0) return unknown_value(ctx, entry, value);
      o->sync_audio = true;
      return pm_ok;
    case setting_id::right_start:
      o->right_start_given = true;
      return parse_decimal(ctx, entry, value, -3600, 3600, &o->right_start);
    case setting_id::frame_count: {
      int count = 0;
      // Counting starts at 1, so an empty part of a film is refused here.
      RETURN_IF_FAILED(parse_count(ctx, entry, value, 1, 2147483647, &count));
      o->frame_count = count;
      o->film_part_given = true;
      return pm_ok;
    }
    default:
      *done = false;
      return pm_ok;
  }
}

// The output's file, format and metadata.
pm_status apply_output(pm_context* ctx, const setting_entry& entry, const char* value,
                       run_options* o, bool* done) {
  *done = true;
  switch (entry.id) {
    case setting_id::output:
      o->output_path = value;
      return pm_ok;
    case setting_id::output_format:
      o->output_format_given = true;
      // A format named here can still meet another one from -o's extension; check_picture_output
      // compares the two.
      return look_up(ctx, output_format_names, entry, value, &o->output);
    case setting_id::quality:
      return parse_count(ctx, entry, value, 1, 100, &o->quality);
    case setting_id::strip:
      o->strip = true;
      return pm_ok;
    case setting_id::no_gps:
      o->no_gps = true;
      return pm_ok;
    default:
      *done = false;
      return pm_ok;
  }
}

// How the run goes: its batch, memory, threads and words.
pm_status apply_run(pm_context* ctx, const setting_entry& entry, const char* value,
                    run_options* o) {
  // The last group has no done to report: nothing is tried after it, so a setting that no group
  // takes ends in the default case as a success.
  switch (entry.id) {
    case setting_id::quiet:
      o->quiet = true;
      return pm_ok;
    case setting_id::batch:
      o->batch = true;
      return pm_ok;
    case setting_id::output_dir:
      o->output_dir = value;
      return pm_ok;
    case setting_id::jobs:
      return parse_count(ctx, entry, value, 1, 256, &o->jobs);
    case setting_id::memory_limit:
      return parse_size(ctx, entry, value, &o->memory_limit);
    case setting_id::threads:
      // The copy below must follow the parse, and a refused number leaves before it, so the two
      // thread counts do not drift apart.
      RETURN_IF_FAILED(parse_count(ctx, entry, value, 1, 256, &o->threads));
      // A film's encoder takes them too: its bytes follow their number.
      o->film.threads = o->threads;
      return pm_ok;
    case setting_id::no_orientation:
      o->keep_orientation = true;
      return pm_ok;
    default:
      return pm_ok;  // --version and --help: the command line's own
  }
}

}  // namespace

// The name need not end at length: a caller can pass the front part of align=full with 5 and get
// align. Comparing lengths first keeps depth from matching depth-near, and the other way round.
const setting_entry* find_setting(const char* name, size_t length) {
  for (const setting_entry& entry : setting_table)
    if (std::strlen(entry.name) == length && std::strncmp(entry.name, name, length) == 0)
      return &entry;
  return nullptr;
}

pm_status apply_setting(pm_context* ctx, const setting_entry& entry, const char* value,
                        run_options* options) {
  bool done = false;
  // Function pointers can stand in one list only while their signatures are the same; apply_run
  // has no done and is called after the loop. The first group to take the setting ends the search.
  for (const auto apply : {apply_mixing, apply_geometry, apply_layout, apply_output}) {
    // A refused value returns at once, before done is read, so a later group never sees it.
    RETURN_IF_FAILED(apply(ctx, entry, value, options, &done));
    if (done) return pm_ok;
  }
  return apply_run(ctx, entry, value, options);
}
