// The program's name and the reports: one line on standard error, then, for
// a failure, the end of the process. The lowest layer of the library but
// for descriptor I/O: it calls no stream code, and learns from the stream
// layer what to flush before a failure ends the process.
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "corvane.h"
#include "descriptor_io.h"

namespace {

char program_name[128] = "corvane";
void (*flush_before_exit)() = nullptr;

// A name or message must stay on one line of standard error.
void make_printable(char* text) {
  for (; *text != '\0'; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7f) *text = '?';
  }
}

void write_line(const char* prefix, const char* message) {
  char line[1024];
  int n = std::snprintf(line, sizeof line, "%s%s", prefix, message);
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 2);
  make_printable(line);
  line[length] = '\n';
  descriptor_write_fully(STDERR_FILENO, line, length + 1);  // on failure, nowhere to report
}

void write_named_line(const char* message) {
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%s: ", program_name);
  write_line(prefix, message);
}

}  // namespace

void report_set_program_name(const char* name) {
  std::snprintf(program_name, sizeof program_name, "%s", name);
  make_printable(program_name);
}

const char* report_program_name() { return program_name; }

void report_flush_before_exit(void (*flush)()) { flush_before_exit = flush; }

void report_fail_line(const char* line) {
  if (flush_before_exit != nullptr) flush_before_exit();
  write_line("", line);
  pm_end_process(1);
}

void pm_message(const char* message) { write_named_line(message); }

void pm_error(const char* message) {
  if (flush_before_exit != nullptr) flush_before_exit();
  write_named_line(message);
  pm_end_process(1);
}

void pm_fail(const char* format, ...) {
  char message[900];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  pm_error(message);
}

void pm_describe_byte(unsigned char c, char* text, size_t size) {
  if (c >= 0x21 && c < 0x7f)
    std::snprintf(text, size, "'%c'", c);
  else
    std::snprintf(text, size, "byte 0x%02x", static_cast<unsigned>(c));
}
