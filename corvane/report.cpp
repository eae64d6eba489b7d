// Program name, command-line options common to every tool, and the reports
// that end a run.
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "corvane.h"
#include "stream.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "unknown"
#endif

namespace {

char program_name[128] = "corvane";
bool help_requested = false;
const char* help_details = nullptr;  // printed after the usage line on --help

// Appends text to an output stream's buffer, in pieces: a text may be longer
// than a stream buffer.
void append_text(pm_stream* out, const char* text, size_t length) {
  while (length > 0) {
    unsigned char* room = stream_reserve(out, 1);
    const size_t piece = std::min(length, pm_stream_buffer_size - out->end);
    std::memcpy(room, text, piece);
    out->end += piece;
    text += piece;
    length -= piece;
  }
}

void print_on_stdout(const char* text, size_t length) { append_text(pm_stdout(), text, length); }

// A name or message must stay on one line of standard error.
void make_printable(char* text) {
  for (; *text != '\0'; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7f) *text = '?';
  }
}

[[noreturn]] void fail_with(const char* prefix, const char* message) {
  stream_flush_stdout_for_exit();
  char line[1024];
  int n = std::snprintf(line, sizeof line, "%s%s", prefix, message);
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 2);
  make_printable(line);
  line[length] = '\n';
  stream_write_fully(STDERR_FILENO, line, length + 1);  // on failure, nowhere to report
  pm_end_process(1);
}

}  // namespace

void ppm_init(int* argc, char** argv) {
  stream_guard_standard_descriptors();
  if (*argc >= 1 && argv[0] != nullptr && argv[0][0] != '\0') {
    const char* slash = std::strrchr(argv[0], '/');
    const char* base = slash != nullptr ? slash + 1 : argv[0];
    std::snprintf(program_name, sizeof program_name, "%s", base);
    make_printable(program_name);
  }
  if (*argc != 2) return;
  const char* option = argv[1];
  if (std::strcmp(option, "--version") == 0) {
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s %s (%s)\n", program_name, CORVANE_VERSION,
                          pm_formats());
    pm_print_and_exit(line, static_cast<size_t>(n));
  }
  if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
    help_requested = true;
    *argc = 1;
    argv[1] = nullptr;
  }
}

void pm_usage(const char* text) {
  char line[1024];
  int n = std::snprintf(line, sizeof line, "usage: %s %s", program_name, text);
  if (help_requested) {
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 2);
    line[length] = '\n';
    if (help_details == nullptr) pm_print_and_exit(line, length + 1);
    print_on_stdout(line, length + 1);
    pm_print_and_exit(help_details, std::strlen(help_details));
  }
  fail_with("", line);
}

void pm_sethelp(const char* details) { help_details = details; }

void pm_message(const char* message) {
  char line[1024];
  int n = std::snprintf(line, sizeof line, "%s: %s", program_name, message);
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 2);
  make_printable(line);
  line[length] = '\n';
  stream_write_fully(STDERR_FILENO, line, length + 1);
}

void pm_writetext(pm_stream* stream, const char* text) {
  if (!stream->is_output) pm_fail("%s: not an output stream", stream->name);
  append_text(stream, text, std::strlen(text));
}

void pm_request_help() { help_requested = true; }

void report_forget_help() {
  help_requested = false;
  help_details = nullptr;
}

void pm_error(const char* message) {
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%s: ", program_name);
  fail_with(prefix, message);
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

void pm_print_and_exit(const char* text, size_t length) {
  print_on_stdout(text, length);
  pm_close(pm_stdout());
  pm_end_process(0);
}
