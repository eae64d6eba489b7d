// Reading one row of any PNM family as rgb_pixel values. Raw rows are widened
// straight from the stream buffer in chunks of whole pixels; plain rows are
// parsed from the buffer without a call per character.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "context/report_text.h"
#include "corvane.h"
#include "files/pixel_bytes.h"
#include "files/stream.h"
#include "pnm/char_class.h"
#include "pnm/pnm.h"

namespace {

// The widening loops write rows as runs of samples.
static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));

bool fail_sample_above_maxval(pm_stream* s, uint64_t value) {
  if (value > UINT32_MAX)
    return stream_failf(s, "%s: sample value above 4294967295 in row %d exceeds maxval %u", s->name,
                        s->rows_done + 1, s->maxval);
  return stream_failf(s, "%s: sample value %u in row %d exceeds maxval %u", s->name,
                      static_cast<unsigned>(value), s->rows_done + 1, s->maxval);
}

// The end of the file where a row was due, or the read error that hid it.
bool fail_truncated(pm_stream* s, const char* expected) {
  return stream_failf(s, "%s: file ends in row %d of %d (expected %s)", s->name, s->rows_done + 1,
                      s->height, expected);
}

bool fail_raster_truncated(pm_stream* s, size_t missing_bytes) {
  char expected[64];
  std::snprintf(expected, sizeof expected, "%zu more byte%s of raster", missing_bytes,
                missing_bytes == 1 ? "" : "s");
  return fail_truncated(s, expected);
}

bool fail_garbage(pm_stream* s, unsigned char c, const char* allowed) {
  char found[16];
  pm_describe_byte(c, found, sizeof found);
  return stream_failf(s, "%s: unexpected %s in row %d (a plain raster holds only %s)", s->name,
                      found, s->rows_done + 1, allowed);
}

// The largest of count raw samples; only needed when maxval does not fill
// the sample width, so it is a pass of its own that the common case skips.
template <int sample_bytes>
uint32_t largest_raw_sample(const unsigned char* src, size_t count) {
  uint32_t largest = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = load_sample<sample_bytes>(src + i * sample_bytes);
    largest = largest > v ? largest : v;
  }
  return largest;
}

// Hands a raw row's pixels to store(src, first, count) as the stream
// buffer holds them, checked against maxval where a sample could exceed it.
template <int channels, int sample_bytes, typename Store>
bool read_raw_pixels(pm_stream* s, int width, Store store) {
  constexpr size_t pixel_bytes = static_cast<size_t>(channels) * sample_bytes;
  // When maxval fills the sample width no stored value can exceed it.
  const bool check = s->maxval != (sample_bytes == 1 ? 0xffu : 0xffffu);
  size_t done = 0;
  const size_t total = static_cast<size_t>(width);
  while (done < total) {
    size_t available = stream_fill(s, pixel_bytes);
    if (available < pixel_bytes)
      return fail_raster_truncated(s, (total - done) * pixel_bytes - available);
    size_t count = available / pixel_bytes;
    if (count > total - done) count = total - done;
    const unsigned char* src = s->buffer + s->begin;
    if (check) {
      uint32_t largest = largest_raw_sample<sample_bytes>(src, count * channels);
      if (largest > s->maxval) return fail_sample_above_maxval(s, largest);
    }
    store(src, done, count);
    s->begin += count * pixel_bytes;
    done += count;
  }
  return true;
}

template <int channels, int sample_bytes>
bool read_raw_row(pm_stream* s, rgb_pixel* row, int width) {
  return read_raw_pixels<channels, sample_bytes>(
      s, width, [row](const unsigned char* src, size_t first, size_t count) {
        widen_pixels<channels, sample_bytes>(src, row + first, count);
      });
}

// A raw 8-bit PPM row is already what a packed row is: copied as it stands.
bool read_raw_packed_row(pm_stream* s, unsigned char* row, int width) {
  return read_raw_pixels<3, 1>(s, width,
                               [row](const unsigned char* src, size_t first, size_t count) {
                                 std::memcpy(row + 3 * first, src, 3 * count);
                               });
}

// The eight pixels of every PBM byte, most significant bit first: bit 1 is
// black (0), bit 0 white (1). A lookup and a copy per byte beat eight shifts.
using eight_pixels = std::array<rgb_pixel, 8>;
constexpr std::array<eight_pixels, 256> bitmap_pixels = [] {
  std::array<eight_pixels, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned k = 0; k < 8; ++k) {
      const uint32_t white = ((byte >> (7 - k)) & 1u) ^ 1u;
      table[byte][k] = rgb_pixel{white, white, white};
    }
  }
  return table;
}();

bool read_raw_bitmap_row(pm_stream* s, rgb_pixel* row, int width) {
  const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
  size_t done = 0;  // bytes of this row consumed
  while (done < row_bytes) {
    size_t available = stream_fill(s, 1);
    if (available == 0) return fail_raster_truncated(s, row_bytes - done);
    size_t count = available < row_bytes - done ? available : row_bytes - done;
    const unsigned char* src = s->buffer + s->begin;
    // Whole bytes first; the row's last byte may hold padding bits.
    const size_t whole = static_cast<size_t>(width) / 8;
    const size_t whole_here = done + count <= whole ? count : (done < whole ? whole - done : 0);
    for (size_t i = 0; i < whole_here; ++i)
      std::memcpy(row + (done + i) * 8, bitmap_pixels[src[i]].data(), sizeof(eight_pixels));
    if (whole_here < count) {
      const size_t left = static_cast<size_t>(width) - whole * 8;
      std::memcpy(row + whole * 8, bitmap_pixels[src[whole_here]].data(), left * sizeof(rgb_pixel));
    }
    s->begin += count;
    done += count;
  }
  return true;
}

// Skips whitespace; returns false at end of file.
bool skip_space(pm_stream* s) {
  for (;;) {
    const unsigned char* p = s->buffer + s->begin;
    const unsigned char* end = s->buffer + s->end;
    while (p < end && pm_char_class[*p] == pm_class_space) ++p;
    s->begin = static_cast<size_t>(p - s->buffer);
    if (p < end) return true;
    if (stream_fill(s, 1) == 0) return false;
  }
}

// Reads one decimal sample; the first byte is known to be available.
bool read_plain_sample(pm_stream* s, uint32_t* sample) {
  unsigned char first = s->buffer[s->begin];
  if (pm_char_class[first] != pm_class_digit)
    return fail_garbage(s, first, "decimal samples and whitespace");
  uint64_t value = 0;
  for (;;) {
    const unsigned char* p = s->buffer + s->begin;
    const unsigned char* end = s->buffer + s->end;
    while (p < end && pm_char_class[*p] == pm_class_digit) {
      // Saturate well above any maxval so that long numbers cannot wrap.
      value = value * 10 + static_cast<unsigned>(*p - '0');
      if (value > UINT32_MAX) value = uint64_t{UINT32_MAX} + 1;
      ++p;
    }
    s->begin = static_cast<size_t>(p - s->buffer);
    if (p < end) break;
    if (stream_fill(s, 1) == 0) break;  // the number ends with the file
  }
  if (s->failed) return false;
  if (value > s->maxval) return fail_sample_above_maxval(s, value);
  *sample = static_cast<uint32_t>(value);
  return true;
}

// Stores sample number n of a row: a sample of its own in an RGB row, all
// three samples of its pixel in a grey one.
template <int channels>
void store_sample(rgb_pixel* row, size_t n, uint32_t value) {
  if constexpr (channels == 3)
    std::memcpy(reinterpret_cast<unsigned char*>(row) + n * sizeof(uint32_t), &value, sizeof value);
  else
    row[n] = rgb_pixel{value, value, value};
}

// The common case, without a refill or a bound check per digit: parses whole
// samples of up to six digits straight from the buffer, stopping a few bytes
// short of its end, at a longer number or at anything but whitespace and
// digits, which the careful path below then reads or reports. Returns how
// many samples it stored from sample number done on; a sample above maxval
// is recorded as the stream's failure.
template <int channels>
size_t parse_buffered_samples(pm_stream* s, rgb_pixel* row, size_t done, size_t total) {
  constexpr ptrdiff_t digits_room = 7;  // six digits and the byte after them
  const unsigned char* p = s->buffer + s->begin;
  const unsigned char* const end = s->buffer + s->end;
  if (end - p <= digits_room) return 0;
  const unsigned char* const last_start = end - digits_room;
  size_t n = done;
  while (n < total) {
    const unsigned char* q = p;
    while (q < last_start && pm_char_class[*q] == pm_class_space) ++q;
    p = q;  // the whitespace is read either way
    if (q >= last_start || pm_char_class[*q] != pm_class_digit) break;
    uint32_t value = static_cast<uint32_t>(*q++ - '0');
    for (int more = 0; more < 5 && pm_char_class[*q] == pm_class_digit; ++more)
      value = value * 10 + static_cast<uint32_t>(*q++ - '0');
    if (pm_char_class[*q] == pm_class_digit) break;  // seven digits or more
    if (value > s->maxval) {
      s->begin = static_cast<size_t>(q - s->buffer);
      fail_sample_above_maxval(s, value);
      return n - done;
    }
    store_sample<channels>(row, n++, value);
    p = q;
  }
  s->begin = static_cast<size_t>(p - s->buffer);
  return n - done;
}

template <int channels>
bool read_plain_row(pm_stream* s, rgb_pixel* row, int width) {
  const size_t total = static_cast<size_t>(width) * channels;
  size_t done = 0;
  while (done < total) {
    done += parse_buffered_samples<channels>(s, row, done, total);
    if (s->failed) return false;
    if (done == total) break;
    if (!skip_space(s)) return s->failed ? false : fail_truncated(s, "another decimal sample");
    uint32_t sample;
    if (!read_plain_sample(s, &sample)) return false;
    store_sample<channels>(row, done++, sample);
  }
  return true;
}

bool read_plain_bitmap_row(pm_stream* s, rgb_pixel* row, int width) {
  int i = 0;
  while (i < width) {
    if (!skip_space(s)) return s->failed ? false : fail_truncated(s, "another pixel, 0 or 1");
    const unsigned char* p = s->buffer + s->begin;
    const unsigned char* end = s->buffer + s->end;
    // Pixels are single characters, with or without whitespace between them.
    for (; p < end && i < width; ++p) {
      unsigned char c = *p;
      if (c == '0' || c == '1') {
        uint32_t white = c == '0' ? 1u : 0u;
        row[i++] = rgb_pixel{white, white, white};
      } else if (pm_char_class[c] != pm_class_space) {
        s->begin = static_cast<size_t>(p - s->buffer);
        return fail_garbage(s, c, "0, 1 and whitespace");
      }
    }
    s->begin = static_cast<size_t>(p - s->buffer);
  }
  return true;
}

}  // namespace

bool pnm_read_row(pm_stream* s, rgb_pixel* row) {
  const int width = s->width;
  const bool wide = s->maxval > 255;
  switch (s->format) {
    case ppm_raw_format:
      return wide ? read_raw_row<3, 2>(s, row, width) : read_raw_row<3, 1>(s, row, width);
    case pgm_raw_format:
      return wide ? read_raw_row<1, 2>(s, row, width) : read_raw_row<1, 1>(s, row, width);
    case pbm_raw_format:
      return read_raw_bitmap_row(s, row, width);
    case ppm_plain_format:
      return read_plain_row<3>(s, row, width);
    case pgm_plain_format:
      return read_plain_row<1>(s, row, width);
    default:
      return read_plain_bitmap_row(s, row, width);
  }
}

bool pnm_reads_packed(const pm_stream* s) {
  return s->format == ppm_raw_format && s->maxval <= 255;
}

bool pnm_read_packed_row(pm_stream* s, unsigned char* row) {
  return read_raw_packed_row(s, row, s->width);
}
