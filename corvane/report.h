// Internal reporting: one formatted line on standard error, then the end of
// the process through pm_end_process.
#pragma once

#include <cstdarg>
#include <cstddef>

// "NAME: " followed by the formatted message, as one line; exits 1.
[[noreturn]] void pm_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Describes an input byte for a report: 'x' when printable, else its code.
void pm_describe_byte(unsigned char c, char* text, size_t size);

// Ends the process with status. The ordinary build calls exit; the fuzz build
// links a replacement that unwinds back to the fuzz target instead.
[[noreturn]] void pm_end_process(int status);

// Forgets a --help request and the help text; part of pm_release_all.
void report_forget_help();

// Writes text on standard output through the library's stream, checks the
// write, and ends the process with status 0.
[[noreturn]] void pm_print_and_exit(const char* text, size_t length);
