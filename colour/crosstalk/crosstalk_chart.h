// The chart a user reads their leaks off (--crosstalk-chart): two bands of
// 16 patches, the first for the eye behind the first-named filter, the
// second for the other eye. In patch k the eye's own channels are lit at
// 2k per cent (linear light) around a square lit only in the other
// filter's channels, at full: through the filter, with the other eye
// closed, the square shows as bright as the leak, and it vanishes in the
// patch whose number is the leak in per cent. Numbers under the patches
// are grey, for both eyes.
#pragma once

#include <array>

#include "corvane.h"
#include "srgb.h"

constexpr int chart_width = 1280, chart_height = 280;

// Row y of the chart (chart_width pixels) at the tables' maxval.
void crosstalk_chart_row(int y, const std::array<bool, 3>& first_channels,
                         const srgb_tables& tables, rgb_pixel* row);
