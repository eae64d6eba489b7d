// Small text files of decimal numbers, as --matrix takes them: numbers
// separated by whitespace, '#' starting a comment that runs to the end of
// the line.
#pragma once

#include <cstddef>

#include "corvane.h"

struct number_list_shape {
  int count;                  // exactly this many numbers
  double limit;               // each within -limit..limit
  const char* range_text;     // "-16..16", for reports
  const char* count_text;     // "a matrix is 18 (3 rows of 6)", after a wrong count
  const char* too_many_text;  // "a matrix is 3 rows of 6", after one too many
};

// Parses text[0..length) into values[0..shape.count); text[length] must be
// writable, since each number is read whole by ending it in place for a
// moment. On failure returns false with a one-line reason in error, naming
// the line where it can.
bool parse_number_list(char* text, size_t length, const number_list_shape& shape, double* values,
                       char* error, size_t error_size);

// The most a file of numbers may hold; anything longer is not one.
constexpr size_t number_file_limit = 64 * 1024;

// Reads the file at path (what names it in reports: "matrix file") and
// parses it; a file that cannot be read or parsed fails, naming it.
pm_status read_number_file(pm_context* ctx, const char* path, const char* what,
                           const number_list_shape& shape, double* values);
