/*
 * Turns text holding 18 decimal numbers into fixed-point coefficients in units of 1/65536.
 * read_matrix_file loads the file into one buffer and hands it to parse_mix_coefficients, which
 * walks it once, skips whitespace and comments, and checks each token for form, then range, then
 * count before storing it. The parser reports a failure by returning false with a reason; the
 * reader puts the path in front and passes it to pm_error, which it relies on not to return.
 */
#include "matrix_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane.h"

namespace {

// A matrix is a few lines; anything longer is not one.
constexpr size_t matrix_file_limit = 64 * 1024;
constexpr int numbers_in_a_matrix = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: sign, digits with an optional point, optional exponent.
// strtod alone would also take "inf", "nan" and hexadecimal.
bool is_decimal_number(const char* token) {
  const char* p = token;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (is_digit(*p)) ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) ++p, digits = true;
  }
  // A lone "." or "+" stops here for want of a digit, while "5." and ".5" both go on.
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!is_digit(*p)) return false;
    while (is_digit(*p)) ++p;
  }
  return *p == '\0';
}

}  // namespace

bool parse_mix_coefficients(const char* text, size_t length, mix_coefficients* coefficients,
                            char* error, size_t error_size) {
  // Numbers stored so far, which is also the place of the next one: the eighth is read with count
  // 7 and goes to row 7 / 6 = 1, column 7 % 6 = 1.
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
    char token[64];
    size_t n = 0;
    while (i < length && !pm_is_space_char(static_cast<unsigned char>(text[i])) && text[i] != '#') {
      if (n + 1 < sizeof token) token[n++] = text[i] == '\0' ? '?' : text[i];
      ++i;
    }
    token[n] = '\0';
    if (!is_decimal_number(token)) {
      std::snprintf(error, error_size, "line %d: '%s' is not a decimal number", line, token);
      return false;
    }
    const double value = std::strtod(token, nullptr);
    const double limit = mix_coefficient_limit / 65536.0;
    // "1e999" has the form of a decimal number but strtod makes it infinity, which is refused
    // here, before the conversion to int32_t.
    if (!(value >= -limit && value <= limit)) {
      std::snprintf(error, error_size, "line %d: %s is outside -16..16", line, token);
      return false;
    }
    // Tested before the store, so that a nineteenth number is reported instead of being written
    // past the third row.
    if (count == numbers_in_a_matrix) {
      std::snprintf(error, error_size, "line %d: more than 18 numbers (a matrix is 3 rows of 6)",
                    line);
      return false;
    }
    // To the nearest 1/65536, halves away from zero.
    const double units = value * 65536.0;
    (*coefficients)[count / 6][count % 6] =
        static_cast<int32_t>(units >= 0 ? units + 0.5 : units - 0.5);
    ++count;
  }
  if (count != numbers_in_a_matrix) {
    std::snprintf(error, error_size, "%d number%s, but a matrix is 18 (3 rows of 6)", count,
                  count == 1 ? "" : "s");
    return false;
  }
  return true;
}

mix_coefficients read_matrix_file(const char* path) {
  char message[400];
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::snprintf(message, sizeof message, "cannot open matrix file %s: %s", path,
                  std::strerror(errno));
    pm_error(message);
  }
  // Read once at start-up; the buffer lives as the rows do.
  auto* text = static_cast<char*>(pm_allocrow(matrix_file_limit + 1, 1));
  // Asking for one byte above the limit tells a file of exactly 64 KiB from a longer one.
  const size_t length = std::fread(text, 1, matrix_file_limit + 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || length > matrix_file_limit) {
    std::snprintf(message, sizeof message, "matrix file %s: %s", path,
                  failed ? "cannot be read" : "longer than 64 KiB, so not a matrix");
    pm_error(message);
  }
  mix_coefficients coefficients{};
  char reason[200];
  if (!parse_mix_coefficients(text, length, &coefficients, reason, sizeof reason)) {
    std::snprintf(message, sizeof message, "matrix file %s: %s", path, reason);
    pm_error(message);
  }
  return coefficients;
}
