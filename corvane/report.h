// Internal reporting: one formatted line on standard error, then the end of
// the process through pm_end_process.
#pragma once

#include <cstdarg>
#include <cstddef>

// "NAME: " followed by the formatted message, as one line; exits 1.
[[noreturn]] void pm_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Describes an input byte for a report: 'x' when printable, else its code.
void pm_describe_byte(unsigned char c, char* text, size_t size);

// Ends the process with status. The ordinary build calls exit; the throwing
// variant links a replacement that unwinds back to the host instead.
[[noreturn]] void pm_end_process(int status);

// The name reports begin with, made printable.
void report_set_program_name(const char* name);
const char* report_program_name();

// What a failure does before it ends the process: the stream layer sets it
// to flush standard output, so that a failed run keeps the rows it finished.
void report_flush_before_exit(void (*flush)());

// Prints line as it stands (no name before it) and exits 1.
[[noreturn]] void report_fail_line(const char* line);
