#include "alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "measure_picture.h"
#include "radial_bend.h"
#include "status.h"

namespace {

constexpr int default_offset = 30;

// A median distance from the fitted geometry above this (rows) means the
// views do not follow a planar transform: lens distortion, or something in
// the scene that moved between two shots.
constexpr double uncertain_residual = 0.75;

// A number as printed with the given decimals, without a minus before 0.
double shown(double value, int decimals) {
  const double unit = 0.5 * std::pow(10.0, -decimals);
  return std::fabs(value) < unit ? 0.0 : value;
}

}  // namespace

frame_request request_for(const run_options& options, const pair_measurement& measured) {
  frame_request r;
  r.offset_from_user = options.offset_given || options.align;
  r.offset = options.offset_given                            ? options.offset
             : options.align                                 ? measured.offset
             : options.out_layout != output_layout::anaglyph ? 0
                                                             : default_offset;
  if (options.align) {
    r.geometry = measured.geometry;
    r.left_geometry = measured.left_geometry;
  }
  // What is given by hand wins over what was measured.
  if (options.vertical_given) r.geometry.shift_rows = options.vertical;
  if (options.rotation_given) r.geometry.rotation_degrees = options.rotation;
  if (options.scale_given) r.geometry.scale = options.scale;
  if (options.keystone_given) {
    r.geometry.keystone_x = options.keystone_x;
    r.geometry.keystone_y = options.keystone_y;
  }
  if (options.left_rotation_given) r.left_geometry.rotation_degrees = options.left_rotation;
  if (options.left_keystone_given) r.left_geometry.keystone_x = options.left_keystone;
  if (options.radial_given) {
    r.geometry.radial_k1 = r.left_geometry.radial_k1 = options.radial_k1;
    r.geometry.radial_k2 = r.left_geometry.radial_k2 = options.radial_k2;
  }
  r.crop = options.crop;
  r.measured = options.align;
  return r;
}

namespace {

// The layout that reads a lone file's views the other way round.
const char* other_way_of(pair_layout layout) {
  switch (layout) {
    case pair_layout::sbs:
      return "sbs-rl";
    case pair_layout::sbs_rl:
      return "sbs";
    case pair_layout::sbs_half:
      return "sbs-half-rl";
    case pair_layout::sbs_half_rl:
      return "sbs-half";
    case pair_layout::tb:
      return "tb-rl";
    case pair_layout::tb_rl:
      return "tb";
    case pair_layout::tb_half:
      return "tb-half-rl";
    case pair_layout::tb_half_rl:
      return "tb-half";
    default:
      return nullptr;
  }
}

}  // namespace

void warn_if_swapped(pm_context* ctx, const pair_measurement& m, const char* pair,
                     pair_layout layout) {
  if (!m.looks_swapped) return;
  const depth_order_evidence& e = m.order;
  const size_t edges = e.edges_smaller_in_front + e.edges_larger_in_front;
  const char* lower = e.lower_nearer < 0 ? ", and the lower part of the picture is farther" : "";
  if (layout == pair_layout::two_files) {
    pm_warn(ctx,
            "%s: the left and right files may be given the wrong way round: at %zu of %zu "
            "depth edges the side measured as farther is in front%s",
            pair, e.edges_smaller_in_front, edges, lower);
    return;
  }
  const char* other = other_way_of(layout);
  pm_warn(ctx,
          "%s: its two views may be the wrong way round: at %zu of %zu depth edges the side "
          "measured as farther is in front%s%s%s",
          pair, e.edges_smaller_in_front, edges, lower, other != nullptr ? "; --layout=" : "",
          other != nullptr ? other : "");
}

namespace {

// A level picture whose cameras were tilted apart keeps its matches' rows
// apart by a share of their depth: where that is more than a viewer can
// fuse without strain (a row at the 90th percentile) and a full
// rectification would take most of it away, the run says so once.
constexpr double tilted_rows = 1.0;

// --depth-scale measures the disparities along the rows of the level
// correction: rows that stay apart by more than a few give it nothing true
// to match, and the remade view smears.
constexpr double remade_rows = 3.0;

void warn_if_tilted(pm_context* ctx, const pair_measurement& m, const char* pair,
                    const run_options& options) {
  if (options.depth_scale != 1) {
    if (m.level_residual_90 > remade_rows)
      pm_warn(ctx,
              "%s: the views' rows stay %.1f apart (90th percentile) however the right one is "
              "corrected: --depth-scale matches along rows that do not meet, and its view will "
              "smear",
              pair, m.level_residual_90);
    return;
  }
  if (m.level_residual_90 <= tilted_rows || m.full_residual_90 < 0 ||
      m.full_residual_90 > 0.7 * m.level_residual_90)
    return;
  pm_warn(ctx,
          "%s: kept level, the views' rows stay %.1f apart (90th percentile; %.1f when both "
          "are turned): the cameras were tilted apart; --align=full turns both views to remove it",
          pair, m.level_residual_90, m.full_residual_90);
}

}  // namespace

void warn_about(pm_context* ctx, const pair_measurement& m, const char* pair,
                const run_options& options, run_result* result) {
  warn_if_swapped(ctx, m, pair, options.layout);
  if (m.residual > uncertain_residual)
    pm_warn(ctx,
            "%s: the views agree with the measured geometry only to %.1f rows (the median "
            "of %zu matches): lens distortion or a scene that moved; check the result",
            pair, m.residual, m.matches);
  warn_if_tilted(ctx, m, pair, options);
  // --depth-scale remakes the depth that many times as deep.
  const double depth = options.depth_scale * (m.nearest - m.farthest) / (m.width > 0 ? m.width : 1);
  if (depth <= options.depth_budget) return;
  // A batch says it once for all its pairs.
  if (options.depth_to_result) {
    result->too_deep = depth;
    return;
  }
  // The factor that brings it within, in hundredths, rounded down.
  const double within = std::floor(100 * options.depth_scale * options.depth_budget / depth) / 100;
  if (options.depth_scale != 1) {
    pm_warn(ctx,
            "%s: with --depth-scale=%g the scene's depth spans %.1f%% of the width, more than the "
            "budget of %.1f%% that is comfortable to view: --depth-scale=%.2f brings it within",
            pair, options.depth_scale, 100 * depth, 100 * options.depth_budget, within);
    return;
  }
  char remedy[80] = "";
  if (within > 0)
    std::snprintf(remedy, sizeof remedy, ", or --depth-scale=%.2f to make it shallower", within);
  pm_warn(ctx,
          "%s: the scene's depth spans %.1f%% of the width (nearest %.1f%%, farthest %.1f%%), "
          "more than the budget of %.1f%% that is comfortable to view: frame closer objects out, "
          "view it smaller, set --depth-budget%s",
          pair, 100 * depth, 100 * m.nearest / m.width, 100 * m.farthest / m.width,
          100 * options.depth_budget, remedy);
}

pm_status write_measurement(pm_context* ctx, const run_options& options, const pair_measurement& m,
                            const double* stated_share, std::string* line_out) {
  const view_geometry& g = m.geometry;
  const double width = m.width > 0 ? m.width : 1;
  // Where both views are corrected, the left view's turn and keystone
  // across follow the right view's numbers.
  char left[120] = "";
  const view_geometry& l = m.left_geometry;
  int used = 0;
  if (l.rotation_degrees != 0 || l.keystone_x != 0)
    used = std::snprintf(left, sizeof left, " left_rotation=%.3f left_keystone=%.5f",
                         shown(l.rotation_degrees, 3), shown(l.keystone_x, 5));
  if ((g.radial_k1 != 0 || g.radial_k2 != 0) && used >= 0)
    std::snprintf(left + used, sizeof left - static_cast<size_t>(used), " radial=%.4f,%.4f",
                  shown(g.radial_k1, 4), shown(g.radial_k2, 4));
  // The shift as the run applies it: whole rows, or to a hundredth of a row
  // where it lies a quarter of a row or more from a whole one.
  char vertical[32];
  const double shift = g.shift_rows;
  if (std::fabs(shift - std::round(shift)) >= whole_row_tolerance)
    std::snprintf(vertical, sizeof vertical, "%.2f", shift);
  else
    std::snprintf(vertical, sizeof vertical, "%d", m.vertical);
  // --match-colors: each channel's curve, gain * in^gamma + lift.
  char colours[200] = "";
  if (m.colours_fitted) {
    int n = std::snprintf(colours, sizeof colours, " colors=");
    for (int c = 0; c < 3 && n > 0 && static_cast<size_t>(n) < sizeof colours; ++c) {
      const channel_curve& k = m.colours.channel[c];
      n += std::snprintf(colours + n, sizeof colours - static_cast<size_t>(n), "%s%.3f*x^%.3f%+.3f",
                         c > 0 ? "," : "", shown(k.gain, 3), shown(k.gamma, 3), shown(k.lift, 3));
    }
  }
  char window[40] = "";
  if (m.window_measured)
    std::snprintf(window, sizeof window, " window=%d,%d", m.window_left, m.window_right);
  char stated[40] = "";
  if (stated_share != nullptr)
    std::snprintf(stated, sizeof stated, " file_offset=%ld", std::lround(*stated_share * m.width));
  char signalled[40] = "";
  if (options.signalled_layout != nullptr)
    std::snprintf(signalled, sizeof signalled, " layout=%s", options.signalled_layout);
  char line[800];
  // (A film's frames and keyframes, which may be many, follow the line.)
  std::snprintf(line, sizeof line,
                "offset=%d vertical=%s rotation=%.3f scale=%.4f keystone=%.5f,%.5f%s matches=%zu "
                "residual=%.2f nearest=%.2f%% farthest=%.2f%%%s%s%s%s\n",
                m.offset, vertical, shown(g.rotation_degrees, 3), g.scale, shown(g.keystone_x, 5),
                shown(g.keystone_y, 5), left, m.matches, m.residual,
                shown(100.0 * m.nearest / width, 2), shown(100.0 * m.farthest / width, 2), colours,
                window, stated, signalled);
  // (Built by appending: GCC 12 warns wrongly about an insert here.)
  std::string whole(line, std::strlen(line) - 1);
  whole += options.film_index;
  whole += '\n';
  if (line_out != nullptr) {
    *line_out = whole;
    return pm_ok;
  }
  pm_stream* out = nullptr;
  RETURN_IF_FAILED(options.output_path != nullptr ? pm_openwrite(ctx, options.output_path, &out)
                                                  : pm_openstdout(ctx, &out));
  if (const pm_status s = pm_writetext(out, whole.c_str()); s != pm_ok) {
    pm_abandonstream(out);
    return s;
  }
  return pm_closestream(out);
}

pair_measurement follow_frame(frame_alignments* each, const pair_measurement& m, frame_size frame) {
  if (!m.found) {
    ++each->unmeasured;
    return each->current;
  }
  view_geometry difference = m.geometry;
  difference.rotation_degrees -= each->current.geometry.rotation_degrees;
  difference.scale /= each->current.geometry.scale > 0 ? each->current.geometry.scale : 1;
  difference.keystone_x -= each->current.geometry.keystone_x;
  difference.keystone_y -= each->current.geometry.keystone_y;
  difference.radial_k1 -= each->current.geometry.radial_k1;
  difference.radial_k2 -= each->current.geometry.radial_k2;
  bool moved = !each->any || std::abs(m.offset - each->current.offset) > 1 ||
               std::abs(m.vertical - each->current.vertical) > 1 ||
               largest_corner_move(difference, frame) > resampling_threshold;
  view_geometry left_difference = m.left_geometry;
  left_difference.rotation_degrees -= each->current.left_geometry.rotation_degrees;
  left_difference.keystone_x -= each->current.left_geometry.keystone_x;
  left_difference.radial_k1 -= each->current.left_geometry.radial_k1;
  left_difference.radial_k2 -= each->current.left_geometry.radial_k2;
  moved = moved || largest_corner_move(left_difference, frame) > resampling_threshold;
  if (moved) each->current = m;
  each->any = true;
  return each->current;
}

pm_status write_measurement_picture(pm_context* ctx, const run_options& options,
                                    const measurement_sketch& sketch,
                                    const pair_measurement& measured) {
  if (sketch.left == nullptr || sketch.width <= 0) return pm_ok;
  output_kind kind = output_kind::ppm;
  RETURN_IF_FAILED(output_kind_by_extension(ctx, options.measure_picture, &kind));
  pm_stream* out = nullptr;
  RETURN_IF_FAILED(pm_openwrite(ctx, options.measure_picture, &out));
  pm_status status = kind == output_kind::png    ? pm_writepng(out)
                     : kind == output_kind::jpeg ? pm_writejpeg(out, options.quality)
                                                 : pm_ok;
  if (status == pm_ok) status = draw_measurement(out, sketch, measured);
  if (status != pm_ok) {
    pm_abandonstream(out);
    return status;
  }
  return pm_closestream(out);
}

void follow_window(window_follow* w, const pair_measurement& measured, int width, int* left,
                   int* right) {
  const double step = std::max(1.0, width / 100.0);
  const auto glide = [&](double from, int to) {
    return w->any ? from + std::clamp(to - from, -step, step) : to;
  };
  if (measured.window_measured) {
    w->left = glide(w->left, measured.window_left);
    w->right = glide(w->right, measured.window_right);
    w->any = true;
  }
  *left = static_cast<int>(std::lround(w->left));
  *right = static_cast<int>(std::lround(w->right));
}
