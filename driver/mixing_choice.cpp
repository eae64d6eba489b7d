/*
 * Turns the parsed options into the mixing settings for the run. mixing_for leaves early when the
 * pair itself is written; otherwise it picks a coefficient matrix, decides which views are made
 * grey, and adds the linear-light method and the crosstalk figures where the options ask for them.
 * The helpers may read a matrix file or display data on the way. The two predicates are nested:
 * composes_as_ever needs is_plain_grey and no correction on top.
 */
#include "mixing_choice.h"

#include "colour_methods.h"
#include "corvane.h"
#include "display_choice.h"
#include "matrix_file.h"

namespace {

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
  // The dubois_linear kind works from its ready matrices, so no display data is read for it; the
  // other two kinds need the display and filters.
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
    // The linear-light methods come here as well, so their m.matrix is a plain channel copy beside
    // m.colour.
    default:
      return channel_copy_coefficients(options.glasses);
  }
}

}  // namespace

bool is_plain_grey(const run_options& options) {
  return options.method == anaglyph_method::gray && options.glasses == anaglyph_glasses::red_cyan &&
         !options.swap && options.out_layout == output_layout::anaglyph;
}

bool composes_as_ever(const run_options& options) {
  return is_plain_grey(options) && !options.match_colors && options.leak_first == 0 &&
         options.leak_other == 0 && !options.float_window;
}

mixing mixing_for(const run_options& options) {
  mixing m;
  // Returning before coefficients_for and colour_method_for means that no matrix file or display
  // data is read for pair output.
  if (options.out_layout != output_layout::anaglyph) {
    m.pair_out = true;
    return m;
  }
  const grey_views grey = views_made_grey(options.method);
  m.matrix = mix_matrix_for(is_plain_grey(options) ? channel_copy_coefficients(options.glasses)
                                                   : coefficients_for(options),
                            options.swap);
  // The first filter shows the right view unless --swap is given, so grey.first belongs to the
  // right view by default and to the left one when swapped.
  m.left_grey = options.swap ? grey.first : grey.other;
  m.right_grey = options.swap ? grey.other : grey.first;
  if (works_in_linear_light(options.method)) {
    m.colour_science = true;
    m.colour = colour_method_for(options);
  }
  if (options.leak_first > 0 || options.leak_other > 0) {
    m.cancels_crosstalk = true;
    m.crosstalk.first_leak = options.leak_first;
    m.crosstalk.other_leak = options.leak_other;
    m.crosstalk.first_channels = first_view_channels(options.glasses);
  }
  return m;
}
