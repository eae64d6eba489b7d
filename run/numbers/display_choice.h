// Which display and filters the colour-science methods and --evaluate work
// with: --display=crt (the default), lcd, or a file of 27 numbers.
#pragma once

#include "colour_methods.h"
#include "corvane.h"
#include "display.h"

// The data named by choice (nullptr: crt). crt and lcd are red/cyan data;
// other glasses need a file, and are refused without one. A file holds the
// rows of C, then of A_first, then of A_other (see number_file.h); one
// that cannot be read or parsed is reported with its name.
pm_status display_for(pm_context* ctx, const char* choice, anaglyph_glasses glasses,
                      display_data* data);
