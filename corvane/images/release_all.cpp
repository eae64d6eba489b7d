// Everything the library handed out, freed at once: for hosts that run a
// program more than once in one process (pm_release_all).
#include "corvane.h"
#include "files/output_file.h"
#include "files/rows.h"
#include "files/stream.h"
#include "images/command_line.h"
#include "reports/report.h"

void pm_release_all() {
  allocrow_release_all();
  stream_release_all();
  output_file_discard_all();
  command_line_forget_help();
  report_forget_program_hooks();
}
