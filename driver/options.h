// The command line: long options, then the operands (left, right, offset).
#pragma once

#include "colour_methods.h"
#include "layout.h"

// The most operands any form of the command takes; more are counted only.
constexpr int max_operands = 3;

struct run_options {
  anaglyph_glasses glasses = anaglyph_glasses::red_cyan;
  anaglyph_method method = anaglyph_method::gray;
  bool swap = false;
  const char* matrix_path = nullptr;  // --matrix=FILE: method matrix
  pair_layout layout = pair_layout::two_files;
  bool frames = false;    // each input holds a sequence of images
  int operand_count = 0;  // may exceed max_operands
  const char* operands[max_operands] = {};
};

// Reads argv[1..argc) as ppm_init left it. Options are GNU-style long
// options, --name=value or --name value; "--" ends them, so that any later
// argument is an operand; "-" alone and words that start with "-" and a
// digit (negative offsets) are operands too. An unknown option, a bad,
// empty or missing value, or an option given twice with different values is
// reported through pm_error. --help (or -h) anywhere prints the help.
run_options parse_run_options(int argc, char** argv);

// The help text that --help prints after the usage line.
extern const char* const run_options_help;
