// The options every program of the library shares: --help and --version,
// the usage line, and text printed on standard output before a clean exit.
#include "images/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "corvane.h"
#include "files/stream.h"
#include "reports/report.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "unknown"
#endif

namespace {

bool help_requested = false;
const char* help_details = nullptr;          // printed after the usage line on --help
const char* (*version_details)() = nullptr;  // what the program adds to the formats

// Writes text on standard output, checks the write, and ends the process
// with status 0.
[[noreturn]] void print_and_exit(const char* text, size_t length) {
  pm_stream* out = pm_stdout();
  if (!stream_append(out, text, length)) stream_raise(out);
  pm_close(out);
  pm_end_process(0);
}

}  // namespace

void ppm_init(int* argc, char** argv) {
  stream_guard_standard_descriptors();
  if (*argc >= 1 && argv[0] != nullptr && argv[0][0] != '\0') {
    const char* slash = std::strrchr(argv[0], '/');
    report_set_program_name(slash != nullptr ? slash + 1 : argv[0]);
  }
  if (*argc != 2) return;
  const char* option = argv[1];
  if (std::strcmp(option, "--version") == 0) pm_printversion();
  if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
    help_requested = true;
    *argc = 1;
    argv[1] = nullptr;
  }
}

void pm_usage(const char* text) {
  char line[1024];
  int n = std::snprintf(line, sizeof line, "usage: %s %s", report_program_name(), text);
  if (help_requested) {
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 2);
    line[length] = '\n';
    if (help_details == nullptr) print_and_exit(line, length + 1);
    if (!stream_append(pm_stdout(), line, length + 1)) stream_raise(pm_stdout());
    print_and_exit(help_details, std::strlen(help_details));
  }
  report_fail_line(line);
}

void pm_sethelp(const char* details) { help_details = details; }

void pm_setprogramname(const char* name) { report_set_program_name(name); }

const char* pm_programname() { return report_program_name(); }

void pm_request_help() { help_requested = true; }

void command_line_forget_help() {
  help_requested = false;
  help_details = nullptr;
}

void pm_setversiondetails(const char* (*details)()) { version_details = details; }

void pm_printversion() {
  char line[512];
  const char* details = version_details != nullptr ? version_details() : nullptr;
  const int n = std::snprintf(line, sizeof line, "%s %s (%s%s%s)\n", report_program_name(),
                              CORVANE_VERSION, pm_formats(), details != nullptr ? "; " : "",
                              details != nullptr ? details : "");
  print_and_exit(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}
