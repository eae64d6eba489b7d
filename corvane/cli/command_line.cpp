// The options every program of the library shares: --help and --version,
// the usage line, the program's name in its reports, and text printed on
// standard output before a clean exit.
#include "cli/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/report_text.h"
#include "corvane_cli.h"
#include "files/descriptor_io.h"
#include "files/stream.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "unknown"
#endif

namespace {

// Writes text on standard output, checks the write, and ends the process
// with status 0.
[[noreturn]] void print_and_exit(const char* text, size_t length) {
  // Each step ends the run with status 1 if it fails, so status 0 is reached only after the text
  // was accepted and the close passed its checks.
  pm_stream* out = pm_stdout();
  if (!stream_append(out, text, length)) pm_check(stream_status(out));
  pm_close(out);
  std::exit(0);
}

// Warnings of the program's context: "NAME: warning: MESSAGE".
void print_warning(void*, const char* line) {
  char text[pm_report_bytes + 200];
  std::snprintf(text, sizeof text, "%s: warning: %s", the_command_line().program_name, line);
  write_error_line(text);
}

}  // namespace

void ppm_init(int* argc, char** argv) {
  stream_guard_standard_descriptors();
  command_line& cl = the_command_line();
  // A missing or empty argv[0] leaves the default name in place; otherwise only the part after the
  // last slash is kept, so /usr/bin/tool reports as tool.
  if (*argc >= 1 && argv[0] != nullptr && argv[0][0] != '\0') {
    const char* slash = std::strrchr(argv[0], '/');
    pm_setprogramname(slash != nullptr ? slash + 1 : argv[0]);
  }
  cl.context = pm_newcontext();
  // pm_check reads its message from the context, so without one the report is put together by
  // hand. The name is already set by then.
  if (cl.context == nullptr) {
    char line[200];
    std::snprintf(line, sizeof line, "%s: out of memory", cl.program_name);
    write_error_line(line);
    std::exit(1);
  }
  pm_sethandler(cl.context, print_warning, nullptr);
  // The shared options count only as the sole argument; beside others they are left for the
  // program to judge.
  if (*argc != 2) return;
  const char* option = argv[1];
  if (std::strcmp(option, "--version") == 0) pm_printversion();
  if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
    // Help is only noted here, and the option removed as if none had been given; a later pm_usage
    // then prints to standard output.
    cl.help_requested = true;
    *argc = 1;
    argv[1] = nullptr;
  }
}

// Does not return: requested help goes to standard output with status 0, while a usage error goes
// through end_with_line with status 1.
void pm_usage(const char* text) {
  command_line& cl = the_command_line();
  char line[1024];
  int n = std::snprintf(line, sizeof line, "usage: %s %s", cl.program_name, text);
  if (cl.help_requested) {
    // snprintf returns the length it wanted, so a long text is cut to 1022 bytes, leaving room for
    // the newline. That may overwrite the terminator, hence the explicit length.
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 2);
    line[length] = '\n';
    if (cl.help_details == nullptr) print_and_exit(line, length + 1);
    pm_stream* out = pm_stdout();
    if (!stream_append(out, line, length + 1)) pm_check(stream_status(out));
    print_and_exit(cl.help_details, std::strlen(cl.help_details));
  }
  end_with_line(line);
}

// Only the pointer is kept, so the text must still exist when pm_usage prints it.
void pm_sethelp(const char* details) { the_command_line().help_details = details; }

void pm_request_help() { the_command_line().help_requested = true; }

// To affect --version this must be called before ppm_init, which prints the version and exits.
void pm_setversiondetails(const char* (*details)()) {
  the_command_line().version_details = details;
}

void pm_printversion() {
  command_line& cl = the_command_line();
  char line[512];
  const char* details = cl.version_details != nullptr ? cl.version_details() : nullptr;
  const int n = std::snprintf(line, sizeof line, "%s %s (%s%s%s)\n", cl.program_name,
                              CORVANE_VERSION, pm_formats(), details != nullptr ? "; " : "",
                              details != nullptr ? details : "");
  print_and_exit(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}
