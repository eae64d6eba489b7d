// The classic operations of a command-line program: each calls the
// context's own and ends the run where that fails.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "context/report_text.h"
#include "corvane_cli.h"
#include "files/descriptor_io.h"
#include "files/output_file.h"
#include "files/stream.h"

namespace {

pm_context* context() { return the_command_line().context; }

// A line with the program's name before the message.
constexpr size_t named_line_bytes = pm_report_bytes + 160;

[[noreturn]] void end_with_message(const char* message) {
  char line[named_line_bytes];
  std::snprintf(line, sizeof line, "%s: %s", the_command_line().program_name, message);
  end_with_line(line);
}

}  // namespace

void end_with_line(const char* line) {
  pm_context* ctx = context();
  // What standard output still holds is written, ignoring errors, so a
  // failed run keeps the rows it finished; a file output's temporary file
  // is removed, so the file stays as it was.
  if (ctx != nullptr && ctx->standard_output != nullptr) {
    pm_stream* out = ctx->standard_output;
    if (!out->write_failed) descriptor_write_fully(out->fd, out->buffer, out->end);
    out->end = 0;
  }
  output_file_discard_all();
  write_error_line(line);
  std::exit(1);
}

void pm_check(pm_status status) {
  if (status == pm_ok) return;
  // A failure may say how it came about first, on a line of its own.
  const std::string cause = pm_failurecause(context());
  if (!cause.empty()) pm_message(cause.c_str());
  const char* line = pm_failure(context());
  end_with_message(line[0] != '\0' ? line : pm_statusname(status));
}

void pm_error(const char* message) { end_with_message(message); }

void pm_errorf(const char* format, ...) {
  char message[pm_report_bytes];
  va_list args;
  va_start(args, format);
  report_format(message, sizeof message, format, args);
  va_end(args);
  end_with_message(message);
}

void pm_message(const char* message) {
  char line[named_line_bytes];
  std::snprintf(line, sizeof line, "%s: %s", the_command_line().program_name, message);
  write_error_line(line);
}

void pm_messagef(const char* format, ...) {
  char message[pm_report_bytes];
  va_list args;
  va_start(args, format);
  report_format(message, sizeof message, format, args);
  va_end(args);
  pm_message(message);
}

void pm_warningf(const char* format, ...) {
  char message[pm_report_bytes];
  va_list args;
  va_start(args, format);
  report_format(message, sizeof message, format, args);
  va_end(args);
  pm_warn(context(), "%s", message);
}

pm_stream* pm_openr(const char* name) {
  pm_stream* s = nullptr;
  pm_check(pm_openread(context(), name, &s));
  return s;
}

pm_stream* pm_openw(const char* name) {
  pm_stream* s = nullptr;
  pm_check(pm_openwrite(context(), name, &s));
  return s;
}

pm_stream* pm_stdout() {
  pm_stream* s = nullptr;
  pm_check(pm_openstdout(context(), &s));
  return s;
}

void ppm_readppminit(pm_stream* s, int* width, int* height, unsigned* maxval, int* format) {
  pm_header h;
  pm_check(ppm_readheader(s, &h));
  *width = h.width;
  *height = h.height;
  *maxval = h.maxval;
  *format = h.format;
}

void ppm_readppmrow(pm_stream* s, rgb_pixel* row, int width, unsigned maxval, int format) {
  if (s->is_output || !s->has_header || width != s->width || maxval != s->maxval ||
      format != s->format)
    pm_errorf("%s: a row was asked for with arguments that do not match its header", s->name);
  if (s->rows_done >= s->height) pm_errorf("%s: all %d rows were already read", s->name, s->height);
  pm_check(ppm_readrow(s, row, width));
}

void ppm_writeppminit(pm_stream* s, int width, int height, unsigned maxval, int force_plain) {
  pm_check(ppm_writeheader(s, width, height, maxval, force_plain != 0));
}

void ppm_writeppmrow(pm_stream* s, const rgb_pixel* row, int width, unsigned maxval,
                     int force_plain) {
  if (!s->has_header || !s->is_output || width != s->width || maxval != s->maxval ||
      (force_plain != 0) != s->plain)
    pm_errorf("%s: a row was given with arguments that do not match its header", s->name);
  pm_check(ppm_writerow(s, row, width));
}

void* pm_allocrow(size_t count, size_t size) {
  void* row = nullptr;
  pm_check(pm_allocrows(context(), count, size, &row));
  return row;
}

void pm_freerow(void* row) { pm_freerows(context(), row); }

void pm_close(pm_stream* s) {
  const bool standard_output = s == context()->standard_output;
  pm_check(pm_closestream(s));
  // The program is done with it: a write the system refuses only now is
  // a failure too.
  if (standard_output && ::close(STDOUT_FILENO) != 0 && errno != EINTR && errno != EBADF)
    pm_errorf("error writing standard output: %s", std::strerror(errno));
}
