/*
 * Builds the sRGB tables once for 8-bit samples, then makes and writes the chart row by row
 * through one reused row buffer, so that no whole picture is held.
 */
#include "crosstalk_chart_picture.h"

#include "crosstalk_chart.h"
#include "room_taker.h"
#include "srgb.h"
#include "status.h"

pm_status write_crosstalk_chart(pm_stream* out, anaglyph_glasses glasses) {
  constexpr unsigned maxval = 255;
  const srgb_table_sizes sizes = srgb_table_sizes_for(maxval);
  room_taker taker(pm_streamcontext(out));
  auto* decode = taker.take<float>(sizes.decode);
  auto* thresholds = taker.take<double>(sizes.thresholds);
  auto* bins = taker.take<uint16_t>(sizes.bins);
  auto* row = taker.take<rgb_pixel>(chart_width);
  // One check covers the four takes above; it comes before their pointers are used.
  RETURN_IF_FAILED(taker.status());
  srgb_tables tables{};
  build_srgb_tables(&tables, maxval, decode, thresholds, bins);
  RETURN_IF_FAILED(ppm_writeheader(out, chart_width, chart_height, maxval, false));
  for (int y = 0; y < chart_height; ++y) {
    crosstalk_chart_row(y, first_view_channels(glasses), tables, row);
    RETURN_IF_FAILED(ppm_writerow(out, row, chart_width));
  }
  return pm_ok;
}
