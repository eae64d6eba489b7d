// The command line: long options, then the operands (left, right, offset).
#pragma once

#include <cstddef>

#include "choose_offset.h"
#include "colour_methods.h"
#include "pair_layout.h"

// The most operands any form of the command takes; more are counted only.
constexpr int max_operands = 3;

struct run_options {
  anaglyph_glasses glasses = anaglyph_glasses::red_cyan;
  anaglyph_method method = anaglyph_method::gray;
  bool swap = false;
  const char* matrix_path = nullptr;    // --matrix=FILE: method matrix
  const char* display = nullptr;        // --display=crt|lcd|FILE; nullptr: crt
  const char* evaluate_path = nullptr;  // --evaluate=ANAGLYPH: score it, write no image
  pair_layout layout = pair_layout::two_files;
  bool frames = false;  // each input holds a sequence of images
  bool align = false;   // measure the offset (and the vertical shift) from the pair
  align_target target = align_target::near;
  bool align_each = false;  // with --frames, measure every frame
  // The right view's geometry by hand (--rotate, --scale, --keystone).
  bool rotation_given = false, scale_given = false, keystone_given = false;
  double rotation = 0, scale = 1, keystone_x = 0, keystone_y = 0;
  bool vertical_given = false;
  int vertical = 0;                   // rows the right view's content sits below the left's
  bool measure = false;               // print the measurement instead of an image
  bool crop = false;                  // leave out what only one view reaches
  const char* output_path = nullptr;  // -o FILE: instead of standard output
  bool png_output = false;            // by the name's extension, or --output-format
  size_t memory_limit = 0;            // bytes for a picture decoded whole; 0: the default
  bool keep_orientation = false;      // --no-orientation: JPEGs as stored
  int threads = 0;                    // --threads=N; 0: the cores available
  int operand_count = 0;              // may exceed max_operands
  const char* operands[max_operands] = {};
};

// Reads argv[1..argc) as ppm_init left it. Options are GNU-style long
// options, --name=value or --name value (--align takes its value only as
// --align=value); "--" ends them, so that any later
// argument is an operand; "-" alone and words that start with "-" and a
// digit (negative offsets) are operands too. An unknown option, a bad,
// empty or missing value, or an option given twice with different values is
// reported through pm_error. --help (or -h) anywhere prints the help,
// --version the version; -o - is standard output.
run_options parse_run_options(int argc, char** argv);

// The help text that --help prints after the usage line.
extern const char* const run_options_help;
