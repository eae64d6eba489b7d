/*
 * Draws the crosstalk chart and writes it as an 8-bit picture: the sRGB tables are built once for
 * maxval 255, then each row is drawn into the same buffer and written before the next, so the
 * whole chart is never held.
 */
#include "crosstalk_chart_picture.h"

#include "crosstalk_chart.h"
#include "srgb.h"

void write_crosstalk_chart(pm_stream* out, anaglyph_glasses glasses) {
  constexpr unsigned maxval = 255;
  const srgb_table_sizes sizes = srgb_table_sizes_for(maxval);
  auto* decode = static_cast<float*>(pm_allocrow(sizes.decode, sizeof(float)));
  auto* thresholds = static_cast<double*>(pm_allocrow(sizes.thresholds, sizeof(double)));
  auto* bins = static_cast<uint16_t*>(pm_allocrow(sizes.bins, sizeof(uint16_t)));
  srgb_tables tables{};
  build_srgb_tables(&tables, maxval, decode, thresholds, bins);
  auto* row = static_cast<rgb_pixel*>(pm_allocrow(chart_width, sizeof(rgb_pixel)));
  // Header and rows must be given the same width and maxval, as a reader decodes the rows by the
  // header.
  ppm_writeppminit(out, chart_width, chart_height, maxval, 0);
  for (int y = 0; y < chart_height; ++y) {
    crosstalk_chart_row(y, first_view_channels(glasses), tables, row);
    ppm_writeppmrow(out, row, chart_width, maxval, 0);
  }
  for (void* r : {static_cast<void*>(row), static_cast<void*>(decode),
                  static_cast<void*>(thresholds), static_cast<void*>(bins)})
    pm_freerow(r);
}
