// The program's own state, which every part of its edge reads: its name,
// its context, its help; and the one way a report line reaches standard
// error.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/command_line.h"
#include "context/report_text.h"
#include "corvane_cli.h"
#include "files/descriptor_io.h"

command_line& the_command_line() {
  static command_line process;
  return process;
}

void write_error_line(const char* line) {
  char text[pm_report_bytes + 200];
  const int n = std::snprintf(text, sizeof text, "%s", line);
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 2);
  make_printable(text);
  text[length] = '\n';
  // One write, so that lines from several threads never interleave; on
  // failure there is nowhere left to report.
  descriptor_write_fully(STDERR_FILENO, text, length + 1);
}

pm_context* pm_clicontext() { return the_command_line().context; }

void pm_setprogramname(const char* name) {
  command_line& cl = the_command_line();
  std::snprintf(cl.program_name, sizeof cl.program_name, "%s", name);
  make_printable(cl.program_name);
}

const char* pm_programname() { return the_command_line().program_name; }
