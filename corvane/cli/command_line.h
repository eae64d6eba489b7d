// The command line's own state: what a program's process has once, and
// the library's contexts never do. Not part of the public interface.
#pragma once

#include "corvane.h"

struct command_line {
  pm_context* context = nullptr;  // the program's one context, made by ppm_init
  char program_name[128] = "corvane";
  bool help_requested = false;
  const char* help_details = nullptr;          // printed after the usage line on --help
  const char* (*version_details)() = nullptr;  // what the program adds to the formats
};

// The process's command line (one process, one command line).
command_line& the_command_line();

// Writes line (without a newline) and one on standard error, in one write.
void write_error_line(const char* line);

// The end of a failed run: what standard output holds is written out, any
// temporary output removed, the line printed, and the process ended with 1.
[[noreturn]] void end_with_line(const char* line);
