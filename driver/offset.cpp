#include "offset.h"

#include <climits>

#include "corvane.h"

namespace {

// Past leading whitespace and an optional sign, as atoi reads them.
const char* digits_of(const char* text, bool* negative) {
  const char* p = text;
  while (pm_is_space_char(static_cast<unsigned char>(*p))) ++p;
  *negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  return p;
}

}  // namespace

int parse_offset(const char* text) {
  bool negative;
  const char* p = digits_of(text, &negative);
  // Accumulate the magnitude as a negative number: INT_MIN has no positive twin.
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 - (*p - '0');
    if (value < INT_MIN) return negative ? INT_MIN : INT_MAX;
  }
  if (negative) return static_cast<int>(value);
  return value < -INT_MAX ? INT_MAX : static_cast<int>(-value);
}

bool offset_has_digits(const char* text) {
  bool negative;
  const char* p = digits_of(text, &negative);
  return *p >= '0' && *p <= '9';
}

bool is_whole_number(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}
