// --crosstalk-chart: the chart for reading a display's and glasses' leaks
// (crosstalk_chart.h), written as an 8-bit picture.
#pragma once

#include "colour_methods.h"
#include "corvane.h"

// Writes the chart for the glasses into out (header and rows); the caller
// opens and closes it.
pm_status write_crosstalk_chart(pm_stream* out, anaglyph_glasses glasses);
