// A user's own mixing matrix, from a text file: 18 decimal numbers, three
// rows of six as in the colour-method tables (see number_file.h).
#pragma once

#include "colour_methods.h"
#include "corvane.h"

// Reads and parses the file; each number must lie in -16..16 and is rounded
// to the nearest 1/65536. A file that cannot be read or parsed is reported
// through the image library, with its name.
pm_status read_matrix_file(pm_context* ctx, const char* path, mix_coefficients* read);
