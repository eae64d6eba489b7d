// Matching the right view's colours to the left's: per channel, a curve
// out = lift + gain * in^gamma (samples on 0..1) fitted to the two views'
// levels rank for rank (their histograms), from the parts of the scene
// both views show. Histograms do not care where a sample is, so the
// parallax between the views does not matter; the strips at the edges that
// only one view sees are left out by the caller's columns, and the curve's
// three numbers cannot follow the odd object only one view sees.
#pragma once

#include <cstddef>
#include <cstdint>

// A coarse grid of point samples of one view, each channel on 0..65535:
// the sample at grid (i, j) is the view's pixel (i * step_x + step_x / 2,
// j * step_y + step_y / 2).
struct colour_samples {
  uint16_t* rgb = nullptr;  // width * height * 3
  int width = 0, height = 0;
  int step_x = 1, step_y = 1;
};

// The most samples a grid holds: enough for histograms of 4096 levels.
constexpr size_t colour_samples_limit = size_t{1} << 18;

// The grid for a view of width x height pixels (its size; rgb not
// allocated).
colour_samples plan_colour_samples(int width, int height);

struct channel_curve {
  double gain = 1, lift = 0, gamma = 1;
};

struct colour_match {
  channel_curve channel[3];  // red, green, blue
  bool identity = true;      // no sample moves by a quarter of an 8-bit level
};

// The view's columns [x0, x1) and rows [y0, y1), in the view's pixels.
struct sample_window {
  int x0, x1, y0, y1;
};

// Fits the curves that give the right samples within their window the
// levels of the left samples within theirs. Too few samples, or a right
// view of one level, gives the identity.
colour_match fit_colour_match(const colour_samples& left, sample_window left_window,
                              const colour_samples& right, sample_window right_window);

// The disparity (left column less right column) at which the views' column
// profiles agree best, in the views' pixels, within a quarter of the width:
// where nothing else measured the pair, the scene's main depth.
int dominant_disparity(const colour_samples& left, const colour_samples& right);

// The curve of one channel at in (0..1), clamped to 0..1.
double apply_curve(const channel_curve& c, double in);

// Fills tables[channel * (maxval + 1) + sample] with the matched sample of
// each channel at that maxval, rounded.
void build_match_tables(const colour_match& m, unsigned maxval, uint16_t* tables);
