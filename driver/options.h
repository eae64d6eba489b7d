// The command line: long options, then the operands (left, right, offset),
// into the run's options.
#pragma once

#include "run_options.h"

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
