// Reading the header of a PBM, PGM or PPM image. All limits are checked
// here, before any row is read or allocated.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "char_class.h"
#include "codecs.h"
#include "corvane.h"
#include "report.h"
#include "stream.h"

namespace {

// Header numbers longer than this are shown shortened in reports.
constexpr size_t shown_digits = 24;

// Gives 0..255 for a byte and -1 once stream_fill finds nothing more, so the end cannot be
// mistaken for a byte of value 255.
int next_byte(pm_stream* s) {
  if (s->begin == s->end && stream_fill(s, 1) == 0) return -1;
  return s->buffer[s->begin++];
}

int peek_byte(pm_stream* s) {
  if (s->begin == s->end && stream_fill(s, 1) == 0) return -1;
  return s->buffer[s->begin];
}

// The number comes as text because its value stops being built up once it passes highest.
[[noreturn]] void fail_out_of_range(const pm_stream* s, const char* what, const char* digits,
                                    uint64_t lowest, uint64_t highest) {
  pm_fail("%s: %s %s is out of range %llu..%llu", s->name, what, digits,
          static_cast<unsigned long long>(lowest), static_cast<unsigned long long>(highest));
}

// Skips whitespace and comments, then reads one unsigned decimal number in
// lowest..highest. The byte after it is left unread.
uint64_t read_header_number(pm_stream* s, const char* what, uint64_t lowest, uint64_t highest) {
  int c = next_byte(s);
  for (;;) {
    // The loop stops on the line end without consuming more, so that byte goes round the outer
    // loop again and several comments in a row are skipped.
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
  // With highest 65535, "70000" grows 7, 70, 700, 7000, 70000 and then sets too_large. Later
  // digits are consumed but no longer multiplied in, so a number of any length cannot wrap round
  // into the range. Leading zeros are harmless: "007" gives 7.
  uint64_t value = 0;
  bool too_large = false;
  char digits[shown_digits + 4];
  size_t digit_count = 0;
  for (;;) {
    // A 30-digit number keeps its first 24 digits, then "..." and the terminator: 28 bytes, the
    // size of the array.
    if (digit_count < shown_digits) digits[digit_count] = static_cast<char>(c);
    ++digit_count;
    if (!too_large) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      too_large = value > highest;
    }
    c = peek_byte(s);
    if (c == -1 || !pm_is_digit_char(static_cast<unsigned>(c))) break;
    // peek_byte has just made sure this byte is in the buffer, so stepping over it needs no
    // refill.
    ++s->begin;
  }
  const size_t shown = digit_count < shown_digits ? digit_count : shown_digits;
  if (digit_count > shown_digits) std::memcpy(digits + shown, "...", 3);
  digits[digit_count > shown_digits ? shown + 3 : shown] = '\0';
  if (too_large || value < lowest) fail_out_of_range(s, what, digits, lowest, highest);
  return value;
}

// A camera format, recognised by its first bytes, is read by its codec.
bool begin_camera_format(pm_stream* s) {
  // The bytes are looked at without moving begin, so on false the PNM path still finds its 'P'
  // unread. Two bytes settle which format is meant; a PNG start whose other six bytes are wrong or
  // absent then fails as a damaged PNG, not as an unknown file.
  constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const size_t available = stream_fill(s, sizeof png_signature);
  const unsigned char* p = s->buffer + s->begin;
  if (available >= 2 && p[0] == 0xff && p[1] == 0xd8) {
    jpeg_begin_reading(s);
    s->format = jpeg_format;
    return true;
  }
  if (available >= 2 && p[0] == 0x89 && p[1] == 'P') {
    if (available < sizeof png_signature ||
        std::memcmp(p, png_signature, sizeof png_signature) != 0)
      pm_fail("%s: bad PNG: damaged signature", s->name);
    png_begin_reading(s);
    s->format = png_format;
    return true;
  }
  return false;
}

}  // namespace

// Runs once per image: has_header blocks a second call until pm_nextimage clears it. The stream's
// own fields are kept besides the caller's copies, since skipping rows and moving to the next
// image work from them.
void ppm_readppminit(pm_stream* s, int* width, int* height, unsigned* maxval, int* format) {
  if (s->is_output || s->has_header) pm_fail("%s: the header was already read", s->name);
  if (begin_camera_format(s)) {
    s->has_header = true;
    s->rows_done = 0;
    *width = s->width;
    *height = s->height;
    *maxval = s->maxval;
    *format = s->format;
    return;
  }
  int first = next_byte(s);
  if (first == -1) pm_fail("%s: empty file (expected a PBM, PGM or PPM header)", s->name);
  int second = next_byte(s);
  if (first != 'P' || second < '1' || second > '6')
    pm_fail("%s: not a PBM, PGM, PPM, JPEG or PNG file (bad magic number)", s->name);
  // "P6" becomes 0x5036. Codes rise with the digit, so one comparison below separates raw formats
  // from plain ones.
  int code = ('P' << 8) | second;
  bool is_bitmap = code == pbm_plain_format || code == pbm_raw_format;
  bool is_raw = code >= pbm_raw_format;

  s->width = static_cast<int>(read_header_number(s, "width", 0, INT_MAX));
  s->height = static_cast<int>(read_header_number(s, "height", 0, INT_MAX));
  s->maxval = 1;
  if (!is_bitmap)
    s->maxval = static_cast<unsigned>(read_header_number(s, "maxval", 1, pm_max_maxval));
  // A raw raster starts after exactly one whitespace character.
  if (is_raw) {
    // read_header_number left this byte unread. Taking more than one would eat pixels: in a raw
    // raster a byte of 10 is a sample, though it looks like a newline.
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
