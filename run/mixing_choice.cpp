/*
 * Turns the run's options into the mixing its frames are made with: a matrix and a grey setting
 * for each view, then, where asked, a linear-light colour method and the cancelling of crosstalk.
 * mixing_for drives the helpers and hands on the first failure, which leaves the mixing partly
 * filled. The right view is the first one unless the options swap them, and the matrix, the grey
 * settings and the colour method must all follow that same swap.
 */
#include "mixing_choice.h"

#include "colour_methods.h"
#include "corvane.h"
#include "display_choice.h"
#include "matrix_file.h"
#include "status.h"

namespace {

const linear_matrices& dubois_linear_for(anaglyph_glasses glasses) {
  switch (glasses) {
    case anaglyph_glasses::green_magenta:
      return dubois_linear_green_magenta;
    case anaglyph_glasses::amber_blue:
      return dubois_linear_amber_blue;
    // Glasses without a case of their own get the red-cyan matrix.
    default:
      return dubois_linear_red_cyan;
  }
}

// The colour-science method of the options, but for its tables, which
// follow each frame's maxval. The display data is read here, before any
// image.
pm_status colour_method_for(pm_context* ctx, const run_options& options, colour_method* method) {
  colour_method& m = *method;
  m = colour_method{};
  m.kind = options.method == anaglyph_method::dubois_linear   ? colour_kind::dubois_linear
           : options.method == anaglyph_method::least_squares ? colour_kind::least_squares
                                                              : colour_kind::lab;
  m.left_first = options.swap;
  m.dubois = dubois_linear_for(options.glasses);
  // Both least squares and Lab need the display's data, so either fails where no projection can be
  // made from it; Dubois' matrix needs none.
  if (m.kind != colour_kind::dubois_linear) {
    display_data d{};
    RETURN_IF_FAILED(display_for(ctx, options.display, options.glasses, &d));
    if (!least_squares_projection(d, &m.ls))
      return pm_fail(ctx, pm_bad_input,
                     "the display data's two filters let the same light through: no "
                     "least-squares anaglyph can be made with it");
    m.eyes = eye_model_of(d);
  }
  return pm_ok;
}

pm_status coefficients_for(pm_context* ctx, const run_options& options, mix_coefficients* c) {
  switch (options.method) {
    case anaglyph_method::dubois:
      *c = dubois_coefficients(options.glasses);
      return pm_ok;
    case anaglyph_method::matrix:
      return read_matrix_file(ctx, options.matrix_path, c);
    // Linear-light methods end here too, so their mixing holds a channel-copy matrix beside the
    // colour method.
    default:
      *c = channel_copy_coefficients(options.glasses);
      return pm_ok;
  }
}

}  // namespace

bool is_plain_grey(const run_options& options) {
  return options.method == anaglyph_method::gray && options.glasses == anaglyph_glasses::red_cyan &&
         !options.swap && options.out_layout == output_layout::anaglyph;
}

// Stricter than is_plain_grey: a leak of 0.05 for either view, matched colours or a floating
// window is enough to make it false.
bool composes_as_ever(const run_options& options) {
  return is_plain_grey(options) && !options.match_colors && options.leak_first == 0 &&
         options.leak_other == 0 && !options.float_window;
}

pm_status mixing_for(pm_context* ctx, const run_options& options, mixing* mix) {
  mixing& m = *mix;
  m = mixing{};
  // A pair written as two views returns with the rest at its defaults, so a matrix file or display
  // data is not even read.
  if (options.out_layout != output_layout::anaglyph) {
    m.pair_out = true;
    return pm_ok;
  }
  const grey_views grey = views_made_grey(options.method);
  mix_coefficients coefficients = channel_copy_coefficients(options.glasses);
  if (!is_plain_grey(options)) RETURN_IF_FAILED(coefficients_for(ctx, options, &coefficients));
  m.matrix = mix_matrix_for(coefficients, options.swap);
  m.left_grey = options.swap ? grey.first : grey.other;
  m.right_grey = options.swap ? grey.other : grey.first;
  if (works_in_linear_light(options.method)) {
    m.colour_science = true;
    RETURN_IF_FAILED(colour_method_for(ctx, options, &m.colour));
  }
  // One leak above zero is enough, and the other is then passed on as it is, even at 0.
  if (options.leak_first > 0 || options.leak_other > 0) {
    m.cancels_crosstalk = true;
    m.crosstalk.first_leak = options.leak_first;
    m.crosstalk.other_leak = options.leak_other;
    m.crosstalk.first_channels = first_view_channels(options.glasses);
  }
  return pm_ok;
}
