// The text of reports: each failure's and warning's line, formatted and
// made printable, and the bytes it names. The library keeps the lines on
// its context; printing them is the command line's.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "corvane.h"

// Room for a report line that names a file of the longest path the system
// takes (PATH_MAX, 4096 bytes) twice, the program's name, and says what is
// wrong.
constexpr size_t pm_report_bytes = pm_message_bytes;

// Describes an input byte for a report: 'x' when printable, else its code.
void pm_describe_byte(unsigned char c, char* text, size_t size);

// Formats into text[0..size) as vsnprintf does and returns the length kept.
size_t report_format(char* text, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// A name or message kept on one line: control characters become '?'.
void make_printable(char* text);
