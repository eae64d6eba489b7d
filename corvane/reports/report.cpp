// The program's name and the reports: one line on standard error, then, for
// a failure, the end of the process. The lowest layer of the library but
// for descriptor I/O: it calls no stream code, and learns from the stream
// layer what to clean up before a failure ends the process.
#include "reports/report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "corvane.h"
#include "reports/descriptor_io.h"

namespace {

char program_name[128] = "corvane";
bool quiet = false;

// The warnings said so far, by a hash of their text: a run that reads its
// inputs twice (a measuring pass, then the run) says each thing once.
constexpr int most_remembered_warnings = 64;
uint64_t said_warnings[most_remembered_warnings];
int said_warning_count = 0;
std::mutex said_warnings_lock;

uint64_t hash_of(const char* text) {
  uint64_t h = 1469598103934665603ull;
  for (; *text != '\0'; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
  return h;
}

// Whether the warning was said before; remembers it if not.
bool said_before(const char* message) {
  const uint64_t h = hash_of(message);
  std::lock_guard<std::mutex> held(said_warnings_lock);
  for (int i = 0; i < said_warning_count; ++i)
    if (said_warnings[i] == h) return true;
  if (said_warning_count < most_remembered_warnings) said_warnings[said_warning_count++] = h;
  return false;
}
void (*failure_cleanup)() = nullptr;

// The program's own hooks (pm_on_failure), run before the stream layer's
// cleanup: threads must stop before the rows they use go.
struct program_hook {
  void (*hook)(void*);
  void* context;
};
// Each thread a run starts may add one (a pool, two view readers, a row
// reader, a measuring thread), and a run with every option starts few.
constexpr int most_program_hooks = 16;
program_hook program_hooks[most_program_hooks];
int program_hook_count = 0;

void run_program_hooks() {
  // Taken off first: a hook that fails in turn does not run again.
  while (program_hook_count > 0) {
    const program_hook h = program_hooks[--program_hook_count];
    h.hook(h.context);
  }
}

// A name or message must stay on one line of standard error.
void make_printable(char* text) {
  for (; *text != '\0'; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7f) *text = '?';
  }
}

void write_line(const char* prefix, const char* message) {
  char line[pm_report_bytes];
  int n = std::snprintf(line, sizeof line, "%s%s", prefix, message);
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 2);
  make_printable(line);
  line[length] = '\n';
  // One write, so that lines from several threads never interleave; on
  // failure there is nowhere left to report.
  descriptor_write_fully(STDERR_FILENO, line, length + 1);
}

void write_named_line(const char* message) {
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%s: ", program_name);
  write_line(prefix, message);
}

[[noreturn]] void fail_with(const char* message) {
  run_program_hooks();
  if (failure_cleanup != nullptr) failure_cleanup();
  write_named_line(message);
  pm_end_process(1);
}

}  // namespace

void report_set_program_name(const char* name) {
  std::snprintf(program_name, sizeof program_name, "%s", name);
  make_printable(program_name);
}

const char* report_program_name() { return program_name; }

void report_on_failure(void (*cleanup)()) { failure_cleanup = cleanup; }

void report_forget_program_hooks() { program_hook_count = 0; }

void pm_on_failure(void (*hook)(void* context), void* context) {
  if (program_hook_count == most_program_hooks)
    fail_with("internal error: more than 16 hooks for a failure");
  program_hooks[program_hook_count++] = {hook, context};
}

void pm_no_longer_on_failure(void (*hook)(void* context), void* context) {
  for (int i = 0; i < program_hook_count; ++i)
    if (program_hooks[i].hook == hook && program_hooks[i].context == context) {
      std::copy(program_hooks + i + 1, program_hooks + program_hook_count, program_hooks + i);
      --program_hook_count;
      return;
    }
}

size_t report_format(char* text, size_t size, const char* format, va_list args) {
  const int n = std::vsnprintf(text, size, format, args);
  if (n < 0) {
    text[0] = '\0';
    return 0;
  }
  return std::min(static_cast<size_t>(n), size - 1);
}

void report_fail_line(const char* line) {
  run_program_hooks();
  if (failure_cleanup != nullptr) failure_cleanup();
  write_line("", line);
  pm_end_process(1);
}

void pm_message(const char* message) { write_named_line(message); }

void pm_messagef(const char* format, ...) {
  char message[pm_report_bytes];
  va_list args;
  va_start(args, format);
  report_format(message, sizeof message, format, args);
  va_end(args);
  write_named_line(message);
}

void pm_warningf(const char* format, ...) {
  if (quiet) return;
  char message[pm_report_bytes] = "warning: ";
  const size_t prefix = std::strlen(message);
  va_list args;
  va_start(args, format);
  report_format(message + prefix, sizeof message - prefix, format, args);
  va_end(args);
  if (said_before(message)) return;
  write_named_line(message);
}

void pm_setquiet(bool keep_quiet) { quiet = keep_quiet; }

bool pm_isquiet() { return quiet; }

void pm_error(const char* message) { fail_with(message); }

void pm_errorf(const char* format, ...) {
  char message[pm_report_bytes];
  va_list args;
  va_start(args, format);
  report_format(message, sizeof message, format, args);
  va_end(args);
  fail_with(message);
}

void pm_describe_byte(unsigned char c, char* text, size_t size) {
  if (c >= 0x21 && c < 0x7f)
    std::snprintf(text, size, "'%c'", c);
  else
    std::snprintf(text, size, "byte 0x%02x", static_cast<unsigned>(c));
}
