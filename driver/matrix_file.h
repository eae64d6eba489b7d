// A user's own mixing matrix, from a text file: 18 decimal numbers, three
// rows of six as in the colour-method tables, separated by whitespace, with
// '#' starting a comment that runs to the end of the line.
#pragma once

#include <cstddef>

#include "colour_methods.h"

// Parses text[0..length). Each number must lie in -16..16 and is rounded to
// the nearest 1/65536. On failure returns false with a one-line reason in
// error (naming the line where it can).
bool parse_mix_coefficients(const char* text, size_t length, mix_coefficients* coefficients,
                            char* error, size_t error_size);

// Reads and parses the file; a file that cannot be read or parsed is
// reported through pm_error, with its name.
mix_coefficients read_matrix_file(const char* path);
