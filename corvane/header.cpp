// Reading the header of a PBM, PGM or PPM image. All limits are checked
// here, before any row is read or allocated.
#include <climits>
#include <cstdint>
#include <cstdio>

#include "char_class.h"
#include "corvane.h"
#include "report.h"
#include "stream.h"

namespace {

// Header numbers longer than this are shown shortened in reports.
constexpr size_t shown_digits = 24;

int next_byte(pm_stream* s) {
  if (s->begin == s->end && stream_fill(s, 1) == 0) return -1;
  return s->buffer[s->begin++];
}

int peek_byte(pm_stream* s) {
  if (s->begin == s->end && stream_fill(s, 1) == 0) return -1;
  return s->buffer[s->begin];
}

// Skips whitespace and comments, then reads one unsigned decimal number that
// must not exceed limit. The byte after it is left unread.
uint64_t read_header_number(pm_stream* s, const char* what, uint64_t limit,
                            const char* range_text) {
  int c = next_byte(s);
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != -1) c = next_byte(s);
    } else if (c != -1 && pm_is_space_char(static_cast<unsigned>(c))) {
      c = next_byte(s);
    } else {
      break;
    }
  }
  if (c == -1) pm_fail("%s: file ends inside the header (expected the %s)", s->name, what);
  if (!pm_is_digit_char(static_cast<unsigned>(c))) {
    char found[16];
    pm_describe_byte(static_cast<unsigned char>(c), found, sizeof found);
    pm_fail("%s: bad header: expected the %s, found %s", s->name, what, found);
  }
  uint64_t value = 0;
  bool too_large = false;
  char digits[shown_digits + 4];
  size_t digit_count = 0;
  for (;;) {
    if (digit_count < shown_digits) digits[digit_count] = static_cast<char>(c);
    ++digit_count;
    if (!too_large) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      too_large = value > limit;
    }
    c = peek_byte(s);
    if (c == -1 || !pm_is_digit_char(static_cast<unsigned>(c))) break;
    ++s->begin;
  }
  if (too_large) {
    size_t shown = digit_count < shown_digits ? digit_count : shown_digits;
    digits[shown] = '\0';
    pm_fail("%s: %s %s%s is out of range %s", s->name, what, digits,
            digit_count > shown_digits ? "..." : "", range_text);
  }
  return value;
}

}  // namespace

void ppm_readppminit(pm_stream* s, int* width, int* height, unsigned* maxval, int* format) {
  if (s->is_output || s->has_header) pm_fail("%s: the header was already read", s->name);
  int first = next_byte(s);
  if (first == -1) pm_fail("%s: empty file (expected a PBM, PGM or PPM header)", s->name);
  int second = next_byte(s);
  if (first != 'P' || second < '1' || second > '6')
    pm_fail("%s: not a PBM, PGM or PPM file (bad magic number)", s->name);
  int code = ('P' << 8) | second;
  bool is_bitmap = code == pbm_plain_format || code == pbm_raw_format;
  bool is_raw = code >= pbm_raw_format;

  s->width = static_cast<int>(read_header_number(s, "width", INT_MAX, "0..2147483647"));
  s->height = static_cast<int>(read_header_number(s, "height", INT_MAX, "0..2147483647"));
  s->maxval = 1;
  if (!is_bitmap) {
    s->maxval = static_cast<unsigned>(read_header_number(s, "maxval", pm_max_maxval, "1..65535"));
    if (s->maxval == 0) pm_fail("%s: maxval 0 is out of range 1..65535", s->name);
  }
  // A raw raster starts after exactly one whitespace character.
  if (is_raw) {
    int c = next_byte(s);
    if (c == -1 || !pm_is_space_char(static_cast<unsigned>(c)))
      pm_fail("%s: bad header: expected one whitespace character after the %s", s->name,
              is_bitmap ? "height" : "maxval");
  }
  s->format = code;
  s->has_header = true;
  s->rows_done = 0;
  *width = s->width;
  *height = s->height;
  *maxval = s->maxval;
  *format = code;
}
