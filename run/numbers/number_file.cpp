#include "number_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corvane.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: sign, digits with an optional point, optional exponent.
// strtod alone would also take "inf", "nan" and hexadecimal.
bool is_decimal_number(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  bool digits = false;
  while (p < end && is_digit(*p)) ++p, digits = true;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && is_digit(*p)) ++p, digits = true;
  }
  if (!digits) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  return p == end;
}

// The token as a report shows it: printable, and shortened when long.
void show_token(const char* begin, const char* end, char* shown, size_t size) {
  constexpr size_t shown_limit = 40;
  size_t n = 0;
  for (const char* p = begin; p < end && n < shown_limit && n + 4 < size; ++p)
    shown[n++] = *p == '\0' ? '?' : *p;
  if (static_cast<size_t>(end - begin) > n && n + 4 <= size) {
    std::memcpy(shown + n, "...", 3);
    n += 3;
  }
  shown[n] = '\0';
}

}  // namespace

bool parse_number_list(char* text, size_t length, const number_list_shape& shape, double* values,
                       char* error, size_t error_size) {
  int count = 0;
  int line = 1;
  size_t i = 0;
  while (i < length) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (pm_is_space_char(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < length && text[i] != '\n') ++i;
      continue;
    }
    // The whole token is checked and read, however long it is.
    char* begin = text + i;
    while (i < length && !pm_is_space_char(static_cast<unsigned char>(text[i])) && text[i] != '#')
      ++i;
    const char* end = text + i;
    char shown[48];
    show_token(begin, end, shown, sizeof shown);
    if (!is_decimal_number(begin, end)) {
      std::snprintf(error, error_size, "line %d: '%s' is not a decimal number", line, shown);
      return false;
    }
    // The token is ended in place for strtod, which then reads all of it
    // (a tiny number becomes 0, a huge one infinity).
    const char after = i < length ? text[i] : '\0';
    if (i < length) text[i] = '\0';
    const double value = std::strtod(begin, nullptr);
    if (i < length) text[i] = after;
    if (!(value >= -shape.limit && value <= shape.limit)) {
      std::snprintf(error, error_size, "line %d: %s is outside %s", line, shown, shape.range_text);
      return false;
    }
    if (count == shape.count) {
      std::snprintf(error, error_size, "line %d: more than %d numbers (%s)", line, shape.count,
                    shape.too_many_text);
      return false;
    }
    values[count++] = value;
  }
  if (count != shape.count) {
    std::snprintf(error, error_size, "%d number%s, but %s", count, count == 1 ? "" : "s",
                  shape.count_text);
    return false;
  }
  return true;
}

pm_status read_number_file(pm_context* ctx, const char* path, const char* what,
                           const number_list_shape& shape, double* values) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr)
    return pm_fail(ctx, pm_io_error, "cannot open %s %s: %s", what, path, std::strerror(errno));
  // Read once at start-up, and freed before the run's rows are allocated;
  // one more byte, so that the last token can be ended in place.
  std::vector<char> text(number_file_limit + 2);
  const size_t length = std::fread(text.data(), 1, number_file_limit + 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return pm_fail(ctx, pm_io_error, "%s %s: cannot be read", what, path);
  if (length > number_file_limit)
    return pm_fail(ctx, pm_bad_input, "%s %s: longer than 64 KiB, so not one", what, path);
  char reason[200];
  if (!parse_number_list(text.data(), length, shape, values, reason, sizeof reason))
    return pm_fail(ctx, pm_bad_input, "%s %s: %s", what, path, reason);
  return pm_ok;
}
