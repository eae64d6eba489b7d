// Internal reporting: one line on standard error, and for a failure the
// end of the process through pm_end_process, after the cleanup that the
// stream layer registered.
#pragma once

#include <cstdarg>
#include <cstddef>

// Room for a report line that names a file of the longest path the system
// takes (PATH_MAX, 4096 bytes) twice, the program's name, and says what is
// wrong.
constexpr size_t pm_report_bytes = 2 * 4096 + 1024;

// Describes an input byte for a report: 'x' when printable, else its code.
void pm_describe_byte(unsigned char c, char* text, size_t size);

// Ends the process with status. The ordinary build calls exit; the throwing
// variant links a replacement that unwinds back to the host instead.
[[noreturn]] void pm_end_process(int status);

// The name reports begin with, made printable.
void report_set_program_name(const char* name);
const char* report_program_name();

// What a failure does before it ends the process: the stream layer sets it
// to flush standard output (so that a failed run keeps the rows it
// finished) and to remove temporary output files.
void report_on_failure(void (*cleanup)());

// Forgets the program's hooks (pm_on_failure), as at start-up.
void report_forget_program_hooks();

// Runs that cleanup, prints line as it stands (no name before it) and
// exits 1.
[[noreturn]] void report_fail_line(const char* line);

// Formats into text[0..size) as vsnprintf does and returns the length kept.
size_t report_format(char* text, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
