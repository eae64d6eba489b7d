// Reading the header of a PBM, PGM or PPM image. All limits are checked
// here, before any row is read or allocated.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "context/report_text.h"
#include "corvane.h"
#include "files/stream.h"
#include "pnm/char_class.h"
#include "pnm/pnm.h"

namespace {

// Header numbers longer than this are shown shortened in reports.
constexpr size_t shown_digits = 24;

// Returns the byte as 0..255, so -1 can stand for both the end of the file and a read error;
// callers tell the two apart by s->failed.
int next_byte(pm_stream* s) {
  if (s->begin == s->end && stream_fill(s, 1) == 0) return -1;
  return s->buffer[s->begin++];
}

// Unlike next_byte it leaves s->begin in place, so a caller that accepts the byte must advance
// past it itself.
int peek_byte(pm_stream* s) {
  if (s->begin == s->end && stream_fill(s, 1) == 0) return -1;
  return s->buffer[s->begin];
}

bool fail_out_of_range(pm_stream* s, const char* what, const char* digits, uint64_t lowest,
                       uint64_t highest) {
  return stream_failf(s, "%s: %s %s is out of range %llu..%llu", s->name, what, digits,
                      static_cast<unsigned long long>(lowest),
                      static_cast<unsigned long long>(highest));
}

// Skips whitespace and comments, then reads one unsigned decimal number in
// lowest..highest into *number. The byte after it is left unread.
bool read_header_number(pm_stream* s, const char* what, uint64_t lowest, uint64_t highest,
                        uint64_t* number) {
  int c = next_byte(s);
  for (;;) {
    // The line end that closes a comment stays in c, and the next round skips it as whitespace. At
    // -1 the inner loop stops too, so an unfinished comment ends in the report below.
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != -1) c = next_byte(s);
    } else if (c != -1 && pm_is_space_char(static_cast<unsigned>(c))) {
      c = next_byte(s);
    } else {
      break;
    }
  }
  if (c == -1) {
    if (s->failed) return false;
    return stream_failf(s, "%s: file ends inside the header (expected the %s)", s->name, what);
  }
  if (!pm_is_digit_char(static_cast<unsigned>(c))) {
    char found[16];
    pm_describe_byte(static_cast<unsigned char>(c), found, sizeof found);
    return stream_failf(s, "%s: bad header: expected the %s, found %s", s->name, what, found);
  }
  uint64_t value = 0;
  bool too_large = false;
  // Room for 24 digits, the three dots and the terminating zero.
  char digits[shown_digits + 4];
  size_t digit_count = 0;
  for (;;) {
    if (digit_count < shown_digits) digits[digit_count] = static_cast<char>(c);
    ++digit_count;
    // Once value passes highest it stops growing, so a number of any length cannot wrap: with
    // highest 2147483647, the digits 21474836480 stop it at 2147483648 and the last 0 is only
    // counted.
    if (!too_large) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      too_large = value > highest;
    }
    c = peek_byte(s);
    if (c == -1 || !pm_is_digit_char(static_cast<unsigned>(c))) break;
    ++s->begin;
  }
  const size_t shown = digit_count < shown_digits ? digit_count : shown_digits;
  if (digit_count > shown_digits) std::memcpy(digits + shown, "...", 3);
  digits[digit_count > shown_digits ? shown + 3 : shown] = '\0';
  // A failed read looks like the end of the number, so this comes before the range check;
  // otherwise a number cut short could be accepted or misreported.
  if (s->failed) return false;
  if (too_large || value < lowest) return fail_out_of_range(s, what, digits, lowest, highest);
  *number = value;
  return true;
}

}  // namespace

bool pnm_read_header(pm_stream* s) {
  int first = next_byte(s);
  if (first == -1) {
    if (s->failed) return false;
    return stream_failf(s, "%s: empty file (expected a PBM, PGM or PPM header)", s->name);
  }
  int second = next_byte(s);
  // A missing second byte is -1, which is below '1' and so lands here as well.
  if (first != 'P' || second < '1' || second > '6') {
    if (s->failed) return false;
    return stream_failf(s, "%s: not a PBM, PGM, PPM, JPEG or PNG file (bad magic number)", s->name);
  }
  // P6 becomes 0x5036. The is_raw test relies on the raw formats having the highest codes.
  int code = ('P' << 8) | second;
  bool is_bitmap = code == pbm_plain_format || code == pbm_raw_format;
  bool is_raw = code >= pbm_raw_format;

  // Bitmaps carry no maxval in their header and keep this 1.
  uint64_t width, height, maxval = 1;
  if (!read_header_number(s, "width", 0, INT_MAX, &width) ||
      !read_header_number(s, "height", 0, INT_MAX, &height))
    return false;
  if (!is_bitmap && !read_header_number(s, "maxval", 1, pm_max_maxval, &maxval)) return false;
  // A raw raster starts after exactly one whitespace character.
  if (is_raw) {
    // Only one byte is taken, since a second whitespace byte would already be pixel data.
    int c = next_byte(s);
    if (c == -1 || !pm_is_space_char(static_cast<unsigned>(c))) {
      if (s->failed) return false;
      return stream_failf(s, "%s: bad header: expected one whitespace character after the %s",
                          s->name, is_bitmap ? "height" : "maxval");
    }
  }
  // Stored only once the whole header has passed; the limits above make the narrowing casts
  // lossless. A width or height of 0 is accepted.
  s->width = static_cast<int>(width);
  s->height = static_cast<int>(height);
  s->maxval = static_cast<unsigned>(maxval);
  s->format = code;
  return true;
}
