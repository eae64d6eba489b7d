/*
 * Formats and cleans report text in place, in buffers the caller owns, cutting what does not fit.
 */
#include "context/report_text.h"

#include <algorithm>
#include <cstdio>

size_t report_format(char* text, size_t size, const char* format, va_list args) {
  const int n = std::vsnprintf(text, size, format, args);
  if (n < 0) {
    text[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length wanted: 300 characters for a 200-byte buffer give 199 here.
  return std::min(static_cast<size_t>(n), size - 1);
}

void make_printable(char* text) {
  for (; *text != '\0'; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7f) *text = '?';
  }
}

void pm_describe_byte(unsigned char c, char* text, size_t size) {
  // A space falls outside this range and is described as byte 0x20.
  if (c >= 0x21 && c < 0x7f)
    std::snprintf(text, size, "'%c'", c);
  else
    std::snprintf(text, size, "byte 0x%02x", static_cast<unsigned>(c));
}
