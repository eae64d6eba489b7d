// The caller's options as the command's settings: each given one applied
// by its name with its value written out as the command line gives it, so
// that a caller and the command are checked alike and told alike.
#include <cstdio>
#include <string>
#include <vector>

#include "library_parts.h"
#include "run_settings.h"
#include "status.h"

namespace {

// A setting and its value: the caller's own text where it gives one (the
// run keeps names such as --matrix's file), else a number written out.
struct named_setting {
  setting_id id;
  const char* text;
  std::string made;
  const char* value() const { return text != nullptr ? text : made.c_str(); }
};

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The options that are given, each as the command's --NAME=VALUE.
std::vector<named_setting> settings_of(const anaglyph_options& o) {
  std::vector<named_setting> s;
  const auto text = [&](setting_id id, const char* value) {
    if (value != nullptr) s.push_back({id, value, ""});
  };
  const auto flag = [&](setting_id id, int on) {
    if (on != 0) s.push_back({id, "", ""});
  };
  text(setting_id::method, o.method);
  text(setting_id::glasses, o.glasses);
  flag(setting_id::swap, o.swap);
  if (o.has_offset != 0) s.push_back({setting_id::offset, nullptr, std::to_string(o.offset)});
  text(setting_id::align, o.align);
  flag(setting_id::crop, o.crop);
  flag(setting_id::match_colors, o.match_colors);
  flag(setting_id::float_window, o.float_window);
  if (o.crosstalk_first != 0 || o.crosstalk_other != 0)
    s.push_back({setting_id::crosstalk, nullptr,
                 number(o.crosstalk_first) + "," + number(o.crosstalk_other)});
  if (o.vertical != 0) s.push_back({setting_id::vertical, nullptr, number(o.vertical)});
  if (o.rotate != 0) s.push_back({setting_id::rotate, nullptr, number(o.rotate)});
  if (o.scale != 0) s.push_back({setting_id::scale, nullptr, number(o.scale)});
  text(setting_id::layout, o.layout);
  text(setting_id::output_layout, o.output_layout);
  text(setting_id::matrix, o.matrix);
  text(setting_id::display, o.display);
  if (o.depth_budget != 0) s.push_back({setting_id::depth_budget, nullptr, number(o.depth_budget)});
  if (o.quality != 0) s.push_back({setting_id::quality, nullptr, std::to_string(o.quality)});
  flag(setting_id::strip, o.strip);
  flag(setting_id::no_gps, o.no_gps);
  flag(setting_id::no_orientation, o.no_orientation);
  text(setting_id::codec, o.codec);
  if (o.has_crf != 0) s.push_back({setting_id::crf, nullptr, std::to_string(o.crf)});
  text(setting_id::pix_fmt, o.pix_fmt);
  if (o.threads != 0) s.push_back({setting_id::threads, nullptr, std::to_string(o.threads)});
  if (o.memory_limit_mib != 0)
    s.push_back({setting_id::memory_limit, nullptr, std::to_string(o.memory_limit_mib)});
  flag(setting_id::quiet, o.quiet);
  return s;
}

}  // namespace

pm_status options_to_run(pm_context* ctx, const anaglyph_options* options, const char* output,
                         bool measure, run_options* run) {
  static const anaglyph_options defaults{};
  const std::vector<named_setting> settings = settings_of(options != nullptr ? *options : defaults);
  settings_given given;
  for (const named_setting& setting : settings) {
    const setting_entry& entry = setting_table[static_cast<size_t>(setting.id)];
    given.value[static_cast<size_t>(setting.id)] = setting.value();
    RETURN_IF_FAILED(apply_setting(ctx, entry, setting.value(), run));
  }
  if (measure) {
    given.value[static_cast<size_t>(setting_id::measure)] = "";
    RETURN_IF_FAILED(
        apply_setting(ctx, setting_table[static_cast<size_t>(setting_id::measure)], "", run));
  }
  if (output != nullptr) {
    given.value[static_cast<size_t>(setting_id::output)] = output;
    RETURN_IF_FAILED(
        apply_setting(ctx, setting_table[static_cast<size_t>(setting_id::output)], output, run));
  }
  return check_settings(ctx, run, given);
}
