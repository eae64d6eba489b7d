#include "measure_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "room_taker.h"
#include "status.h"

namespace {

// Between the picture and the histogram, a dark band of these many rows.
constexpr int band_rows = 4;
// A match's square: this many samples either side of its place.
constexpr int square_reach = 1;
constexpr int most_bins = 100;
constexpr rgb_pixel band_colour{16, 16, 16};
constexpr rgb_pixel strip_colour{40, 40, 40};
constexpr rgb_pixel bar_colour{210, 210, 210};
constexpr rgb_pixel nearest_colour{255, 40, 40};
constexpr rgb_pixel farthest_colour{40, 140, 255};
constexpr rgb_pixel offset_colour{255, 220, 0};
constexpr rgb_pixel zero_colour{255, 255, 255};
constexpr rgb_pixel off_colour{255, 0, 255};
// Each view's turn: a line through the middle at the left view's (level,
// unless --align=full turns it) and one at the right view's as shot.
constexpr rgb_pixel left_turn_colour{255, 255, 255};
constexpr rgb_pixel right_turn_colour{0, 230, 255};

// A line through the picture's middle, turned degrees counter-clockwise,
// where it crosses row y (rows run down).
void draw_turn(int width, int height, double degrees, int y, rgb_pixel colour, rgb_pixel* row) {
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  const double slope = std::tan(degrees * 3.14159265358979323846 / 180);
  if (std::fabs(slope) < 1e-9) {
    if (y == static_cast<int>(std::lround(cy)))
      for (int x = 0; x < width; ++x) row[x] = colour;
    return;
  }
  // The columns whose line point rounds to this row: y - cy = -slope (x - cx).
  const double a = cx - (y - 0.5 - cy) / slope, b = cx - (y + 0.5 - cy) / slope;
  const int from = std::max(0, static_cast<int>(std::ceil(std::min(a, b))));
  const int to = std::min(width - 1, static_cast<int>(std::floor(std::max(a, b))));
  for (int x = from; x <= to; ++x) row[x] = colour;
}

// Green on its row, through yellow half a row off, to red a row off.
rgb_pixel colour_of_error(double rows) {
  const double t = std::min(1.0, std::fabs(rows));
  if (t <= 0.5) return {static_cast<uint32_t>(std::lround(510 * t)), 200, 0};
  return {255, static_cast<uint32_t>(std::lround(200 * (2 - 2 * t))), 0};
}

// The disparities the histogram spans, in full-resolution columns: from
// the farthest (or zero, or the offset) to the nearest (or zero, or the
// offset), a twentieth more each way.
struct disparity_axis {
  double low, high;
  int columns;
  int column_of(double disparity) const {
    const double at = (disparity - low) / (high - low) * (columns - 1);
    return static_cast<int>(std::lround(std::clamp(at, 0.0, static_cast<double>(columns - 1))));
  }
};

disparity_axis axis_for(const pair_measurement& m, int columns) {
  double low = std::min({m.farthest, 0.0, static_cast<double>(m.offset)});
  double high = std::max({m.nearest, 0.0, static_cast<double>(m.offset)});
  const double margin = std::max(1.0, (high - low) / 20);
  low -= margin;
  high += margin;
  return {low, high, columns};
}

pm_status write_picture_row(pm_stream* out, const measurement_sketch& s,
                            const pair_measurement& measured, int y, rgb_pixel* row) {
  const uint8_t* samples = s.left + static_cast<size_t>(y) * s.width;
  for (int x = 0; x < s.width; ++x) {
    // Dimmed, so that the squares stand out.
    const uint32_t v = 24 + samples[x] * 150u / 255u;
    row[x] = {v, v, v};
  }
  if (measured.found) {
    draw_turn(s.width, s.height, measured.geometry.rotation_degrees, y, right_turn_colour, row);
    draw_turn(s.width, s.height, measured.left_geometry.rotation_degrees, y, left_turn_colour, row);
  }
  for (size_t i = 0; i < s.count; ++i) {
    const drawn_match& m = s.matches[i];
    if (!m.placed) continue;
    const int cx = static_cast<int>(std::lround(m.left_x / s.factor_x));
    const int cy = static_cast<int>(std::lround(m.left_y / s.factor_y));
    if (std::abs(cy - y) > square_reach) continue;
    const rgb_pixel colour = m.agrees ? colour_of_error(m.residual) : off_colour;
    for (int x = std::max(0, cx - square_reach); x <= std::min(s.width - 1, cx + square_reach); ++x)
      row[x] = colour;
  }
  return ppm_writerow(out, row, s.width);
}

}  // namespace

pm_status draw_measurement(pm_stream* out, const measurement_sketch& s, const pair_measurement& m) {
  const int width = s.width;
  const int height = s.height + band_rows + measure_histogram_rows;
  room_taker taker(pm_streamcontext(out));
  auto* row = taker.take<rgb_pixel>(static_cast<size_t>(width));
  auto* counts = taker.take<size_t>(static_cast<size_t>(width));
  RETURN_IF_FAILED(taker.status());
  RETURN_IF_FAILED(ppm_writeheader(out, width, height, 255, false));
  for (int y = 0; y < s.height; ++y) RETURN_IF_FAILED(write_picture_row(out, s, m, y, row));
  std::fill(row, row + width, band_colour);
  for (int y = 0; y < band_rows; ++y) RETURN_IF_FAILED(ppm_writerow(out, row, width));
  // The histogram: the agreeing matches' disparities in at most a hundred
  // bins across the width.
  const disparity_axis axis = axis_for(m, width);
  const int bins = std::min(width, most_bins);
  std::fill(counts, counts + bins, size_t{0});
  size_t most = 1;
  for (size_t i = 0; i < s.count; ++i) {
    const double d = s.matches[i].disparity;
    // Strays beyond the nearest and farthest with their margin are left
    // out rather than piled at the ends.
    if (s.matches[i].placed || !s.matches[i].agrees || d < axis.low || d > axis.high) continue;
    const int bin = static_cast<int>(static_cast<int64_t>(axis.column_of(s.matches[i].disparity)) *
                                     bins / width);
    most = std::max(most, ++counts[bin]);
  }
  const int nearest = axis.column_of(m.nearest), farthest = axis.column_of(m.farthest);
  const int offset = axis.column_of(m.offset), zero = axis.column_of(0);
  for (int y = 0; y < measure_histogram_rows; ++y) {
    // Bars rise from the strip's foot; the marks run its whole height, zero
    // dotted beneath the rest.
    const size_t level = (measure_histogram_rows - 1 - y) * most / measure_histogram_rows;
    for (int x = 0; x < width; ++x) {
      const size_t c = counts[static_cast<int64_t>(x) * bins / width];
      row[x] = c > level && c > 0 ? bar_colour : strip_colour;
    }
    if (y % 4 < 2) row[zero] = zero_colour;
    row[offset] = offset_colour;
    row[farthest] = farthest_colour;
    row[nearest] = nearest_colour;
    RETURN_IF_FAILED(ppm_writerow(out, row, width));
  }
  return pm_ok;
}
