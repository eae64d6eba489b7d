// The values settings take: the names each allows, and numbers within
// their ranges, read whole ("12x" is no number). A value that is not one
// fails on the context: "bad --NAME value 'TEXT' (allowed: ...)".
#pragma once

#include <cstddef>
#include <cstring>

#include "corvane.h"
#include "film_types.h"
#include "run_options.h"
#include "run_settings.h"

template <typename value_t>
struct named_value {
  const char* name;
  value_t value;
};

inline constexpr named_value<anaglyph_glasses> glasses_names[] = {
    {"red-cyan", anaglyph_glasses::red_cyan},
    {"green-magenta", anaglyph_glasses::green_magenta},
    {"amber-blue", anaglyph_glasses::amber_blue}};

inline constexpr named_value<anaglyph_method> method_names[] = {
    {"gray", anaglyph_method::gray},
    {"color", anaglyph_method::color},
    {"half-color", anaglyph_method::half_color},
    {"dubois", anaglyph_method::dubois},
    {"dubois-linear", anaglyph_method::dubois_linear},
    {"least-squares", anaglyph_method::least_squares},
    {"lab", anaglyph_method::lab}};

inline constexpr named_value<align_target> target_names[] = {{"near", align_target::near},
                                                             {"center", align_target::center}};

inline constexpr named_value<pair_layout> layout_names[] = {
    {"sbs", pair_layout::sbs},
    {"sbs-rl", pair_layout::sbs_rl},
    {"sbs-half", pair_layout::sbs_half},
    {"sbs-half-rl", pair_layout::sbs_half_rl},
    {"tb", pair_layout::tb},
    {"tb-rl", pair_layout::tb_rl},
    {"tb-half", pair_layout::tb_half},
    {"tb-half-rl", pair_layout::tb_half_rl},
    {"mpo", pair_layout::mpo},
    {"sbs-depth", pair_layout::sbs_depth}};

inline constexpr named_value<output_layout> output_layout_names[] = {
    {"sbs", output_layout::sbs},
    {"sbs-rl", output_layout::sbs_rl},
    {"tb", output_layout::tb},
    {"tb-rl", output_layout::tb_rl},
    {"sbs-half", output_layout::sbs_half},
    {"tb-half", output_layout::tb_half},
    {"mpo", output_layout::mpo},
    {"separate", output_layout::separate},
    {"wiggle", output_layout::wiggle}};

inline constexpr named_value<film_codec> codec_names[] = {
    {"h264", film_codec::h264}, {"hevc", film_codec::hevc}, {"ffv1", film_codec::ffv1}};

inline constexpr named_value<film_pixels> pixel_names[] = {{"yuv420p", film_pixels::yuv420p},
                                                           {"yuv444p", film_pixels::yuv444p}};

inline constexpr named_value<output_kind> output_format_names[] = {{"ppm", output_kind::ppm},
                                                                   {"png", output_kind::png},
                                                                   {"jpeg", output_kind::jpeg},
                                                                   {"gif", output_kind::gif},
                                                                   {"webp", output_kind::webp}};

pm_status unknown_value(pm_context* ctx, const setting_entry& entry, const char* text);

template <typename value_t, size_t count>
pm_status look_up(pm_context* ctx, const named_value<value_t> (&names)[count],
                  const setting_entry& entry, const char* text, value_t* value) {
  for (const auto& name : names)
    if (std::strcmp(name.name, text) == 0) {
      *value = name.value;
      return pm_ok;
    }
  return unknown_value(ctx, entry, text);
}

// A whole number, with an optional sign, and nothing else.
pm_status parse_rows(pm_context* ctx, const setting_entry& entry, const char* text, int* rows);

// A whole number within low..high.
pm_status parse_count(pm_context* ctx, const setting_entry& entry, const char* text, int low,
                      int high, int* count);

// A decimal number within lowest..highest, and nothing else.
pm_status parse_decimal(pm_context* ctx, const setting_entry& entry, const char* text,
                        double lowest, double highest, double* value);

// Two numbers, "A,B", each as parse_decimal takes it.
pm_status parse_decimal_pair(pm_context* ctx, const setting_entry& entry, const char* text,
                             double lowest, double highest, double* first, double* second);

// A whole number of MiB, or of KiB, MiB or GiB with a unit (k, M, G), at
// least 1 MiB.
pm_status parse_size(pm_context* ctx, const setting_entry& entry, const char* text, size_t* bytes);

// --align's value: a target, each and full, any of them, in any order.
pm_status parse_align(pm_context* ctx, const setting_entry& entry, const char* text,
                      run_options* options);
