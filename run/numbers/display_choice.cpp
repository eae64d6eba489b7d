/*
 * Turns the --display choice into the three matrices the colour work needs: built-in red/cyan data
 * for no choice, crt or lcd, otherwise 27 numbers from the file so named. Built-in data is refused
 * for other glasses, and each matrix from a file must give a white above 0 before the call
 * succeeds.
 */
#include "display_choice.h"

#include "status.h"

#include <cstring>

#include "corvane.h"
#include "number_file.h"

pm_status display_for(pm_context* ctx, const char* choice, anaglyph_glasses glasses,
                      display_data* data) {
  // The names are compared exactly, so "CRT" is taken as a file's name, and a file called crt is
  // reached only by a path such as ./crt.
  const bool named =
      choice == nullptr || std::strcmp(choice, "crt") == 0 || std::strcmp(choice, "lcd") == 0;
  if (named) {
    if (glasses != anaglyph_glasses::red_cyan)
      return pm_fail(ctx, pm_misuse,
                     "--display=%s is data for red/cyan glasses: give the display and filters of "
                     "these glasses as --display=FILE (27 numbers: C, A_first, A_other)",
                     choice == nullptr ? "crt" : choice);
    *data = choice != nullptr && std::strcmp(choice, "lcd") == 0 ? lcd_uniform_metric
                                                                 : crt_reel3d_7003;
    return pm_ok;
  }
  constexpr number_list_shape shape = {27, 1e6, "-1000000..1000000",
                                       "display data is 27 (3 matrices of 3 rows of 3)",
                                       "display data is 3 matrices of 3 rows of 3"};
  double values[27];
  RETURN_IF_FAILED(read_number_file(ctx, choice, "display file", shape, values));
  display_data& d = *data;
  d = display_data{};
  // Each matrix is stored row by row: k = 5 is row 1, column 2, filled from values[5], values[14]
  // and values[23].
  for (int k = 0; k < 9; ++k) {
    d.display[k] = values[k];
    d.first[k] = values[9 + k];
    d.other[k] = values[18 + k];
  }
  // Colours are taken against the display's white and each filter's (the
  // matrix times full red, green and blue): one without X, Y or Z makes
  // no colour at all.
  const struct {
    const matrix3& m;
    const char* name;
  } whites[] = {{d.display, "C"}, {d.first, "A_first"}, {d.other, "A_other"}};
  // Single entries may be negative, only the row's sum counts: -1, 0.5 and 0.25 make -0.25 and are
  // refused. By then *data is already overwritten, so a caller must not use it after a failure.
  for (const auto& w : whites)
    for (int row = 0; row < 3; ++row)
      if (!(w.m[3 * row] + w.m[3 * row + 1] + w.m[3 * row + 2] > 0))
        return pm_fail(ctx, pm_bad_input,
                       "display file %s: the white of %s (its row %c summed) is not above 0: the "
                       "numbers do not describe a display seen through filters",
                       choice, w.name, "XYZ"[row]);
  return pm_ok;
}
