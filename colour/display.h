// What a display and a pair of filters do to colour, as the least-squares
// and CIELab methods see it: C takes the display's linear RGB to CIE XYZ,
// A_first and A_other the same through the filter in front of each eye
// (first: the first-named filter, red, green or amber). Matrices row by row,
// rows X, Y, Z, columns the primaries R, G, B.
//
// The data for red/cyan glasses, from shared/colour/anaglyph-colour-data.json:
// a CRT seen through Reel3D No. 7003 glasses (Sanders and McAllister), and
// an LCD (Zhang and McAllister's Uniform Metric paper).
#pragma once

#include <array>

using matrix3 = std::array<double, 9>;

struct display_data {
  matrix3 display;  // C
  matrix3 first;    // A_first
  matrix3 other;    // A_other
};

constexpr display_data crt_reel3d_7003 = {
    {11.6638, 8.3959, 4.65843, 7.10807, 16.6845, 2.45008, 0.527874, 3.79124, 24.0604},
    {5.42327, 0.807004, 0.047325, 2.70972, 0.50201, 0.0250529, 5.50941e-05, 0.000411221,
     0.00240686},
    {0.180431, 1.6395, 2.00309, 0.448214, 6.31551, 1.35757, 0.289201, 2.3925, 11.062}};

constexpr display_data lcd_uniform_metric = {
    {0.4243, 0.3105, 0.1657, 0.2492, 0.6419, 0.1089, 0.0265, 0.1225, 0.8614},
    {0.184, 0.0179, 0.0048, 0.0876, 0.0118, 0.0018, 0.0005, 0.0012, 0.0159},
    {0.0153, 0.1092, 0.1171, 0.0176, 0.3088, 0.0777, 0.0201, 0.1016, 0.6546}};

// Dubois' matrices for linear light, for the view behind the first-named
// filter and for the other: red/cyan (2009), green/magenta and amber/blue
// (2010), from the same file.
struct linear_matrices {
  matrix3 first, other;
};

constexpr linear_matrices dubois_linear_red_cyan = {
    {0.437, 0.449, 0.164, -0.062, -0.062, -0.024, -0.048, -0.05, -0.017},
    {-0.011, -0.032, -0.007, 0.377, 0.761, 0.009, -0.026, -0.093, 1.234}};
constexpr linear_matrices dubois_linear_green_magenta = {
    {-0.062, -0.158, -0.039, 0.284, 0.668, 0.143, -0.015, -0.027, 0.021},
    {0.529, 0.705, 0.024, -0.016, -0.015, -0.065, 0.009, 0.075, 0.937}};
constexpr linear_matrices dubois_linear_amber_blue = {
    {1.062, -0.205, 0.299, -0.026, 0.908, 0.068, -0.038, -0.173, 0.022},
    {-0.016, -0.123, -0.017, 0.006, 0.062, -0.017, 0.094, 0.185, 0.911}};
