// The colour methods of the anaglyph: which glasses, which method, and the
// constant coefficient tables that turn the two views into the output. Every
// method but the grey default of compose_anaglyph_row is one matrix for the
// one mixing loop (mix.h); choosing a method is choosing table rows.
#pragma once

#include <array>
#include <cstdint>

#include "mix.h"

// The filter colours, named first for the left-eye filter of common glasses.
enum class anaglyph_glasses { red_cyan, green_magenta, amber_blue };

// gray: each view's brightness (the luminance method of to_luma_row).
// color: each output channel is that channel of the view it belongs to.
// half_color: the view behind the first-named filter as brightness, the
//   other in colour.
// dubois: Dubois' least-squares projection for the glasses.
// matrix: a user's own coefficients, applied as dubois is.
// dubois_linear, least_squares, lab: the colour-science methods, in linear
//   light (colour/colour_anaglyph.h), not the mixing loop's.
enum class anaglyph_method {
  gray,
  color,
  half_color,
  dubois,
  matrix,
  dubois_linear,
  least_squares,
  lab
};

constexpr bool works_in_linear_light(anaglyph_method method) {
  return method == anaglyph_method::dubois_linear || method == anaglyph_method::least_squares ||
         method == anaglyph_method::lab;
}

// Coefficients in units of 1/65536: rows for output red, green and blue;
// columns for red, green and blue of the view behind the first-named filter,
// then of the other view.
using mix_coefficients = std::array<std::array<int32_t, 6>, 3>;

// The largest magnitude a coefficient may have: 16, in units of 1/65536. It
// keeps the six products of an 8-bit sample within a 32-bit sum.
constexpr int32_t mix_coefficient_limit = 16 * 65536;

constexpr mix_coefficients dubois_red_cyan = {{{29884, 32768, 11534, -2818, -5767, -131},
                                               {-2621, -2490, -1049, 24773, 48103, -1180},
                                               {-983, -1376, -328, -4719, -7406, 80347}}};
constexpr mix_coefficients dubois_green_magenta = {{{-4063, -10354, -2556, 34669, 46203, 1573},
                                                    {18612, 43778, 9372, -1049, -983, -4260},
                                                    {-983, -1769, 1376, 590, 4915, 61407}}};
constexpr mix_coefficients dubois_amber_blue = {{{69599, -13435, 19595, -1048, -8061, -1114},
                                                 {-1704, 59507, 4456, 393, 4063, -1114},
                                                 {-2490, -11338, 1442, 6160, 12124, 59703}}};

// Channel by channel, whether it belongs to the first-named filter's view.
using channel_owners = std::array<bool, 3>;
constexpr channel_owners red_cyan_first = {true, false, false};
constexpr channel_owners green_magenta_first = {false, true, false};
constexpr channel_owners amber_blue_first = {true, true, false};

constexpr channel_owners first_view_channels(anaglyph_glasses glasses) {
  switch (glasses) {
    case anaglyph_glasses::green_magenta:
      return green_magenta_first;
    case anaglyph_glasses::amber_blue:
      return amber_blue_first;
    default:
      return red_cyan_first;
  }
}

constexpr const mix_coefficients& dubois_coefficients(anaglyph_glasses glasses) {
  switch (glasses) {
    case anaglyph_glasses::green_magenta:
      return dubois_green_magenta;
    case anaglyph_glasses::amber_blue:
      return dubois_amber_blue;
    default:
      return dubois_red_cyan;
  }
}

// The coefficients that copy each output channel from its own view's
// channel: the color method, and gray and half_color once their views have
// been turned to brightness.
constexpr mix_coefficients channel_copy_coefficients(anaglyph_glasses glasses) {
  const channel_owners first = first_view_channels(glasses);
  mix_coefficients c{};
  for (int channel = 0; channel < 3; ++channel)
    c[channel][first[channel] ? channel : 3 + channel] = 65536;
  return c;
}

// Which views a method turns into brightness before mixing.
struct grey_views {
  bool first;
  bool other;
};
constexpr grey_views views_made_grey(anaglyph_method method) {
  return {method == anaglyph_method::gray || method == anaglyph_method::half_color,
          method == anaglyph_method::gray};
}

// The mixing matrix for left and right rows. By default the right view is
// behind the first-named filter; swap puts the left view there.
constexpr mix_matrix mix_matrix_for(const mix_coefficients& c, bool swap) {
  mix_matrix m{};
  for (int out = 0; out < 3; ++out) {
    for (int in = 0; in < 3; ++in) {
      const int32_t first = c[out][in], other = c[out][3 + in];
      m.left[out * 3 + in] = swap ? first : other;
      m.right[out * 3 + in] = swap ? other : first;
    }
  }
  return m;
}
