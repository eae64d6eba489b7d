// Writing PPM images: the header, and rows packed straight into the stream
// buffer, raw (one or two bytes a sample) or plain (decimal text).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "corvane.h"
#include "report.h"
#include "stream.h"

namespace {

// Netpbm's plain formats keep lines to 70 characters.
constexpr int plain_line_limit = 70;

template <int sample_bytes>
void pack_pixels(const rgb_pixel* src, unsigned char* dst, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t sample[3] = {src[i].r, src[i].g, src[i].b};
    for (int c = 0; c < 3; ++c) {
      if constexpr (sample_bytes == 1) {
        dst[i * 3 + c] = static_cast<unsigned char>(sample[c]);
      } else {
        dst[i * 6 + c * 2] = static_cast<unsigned char>(sample[c] >> 8);
        dst[i * 6 + c * 2 + 1] = static_cast<unsigned char>(sample[c]);
      }
    }
  }
}

template <int sample_bytes>
void write_raw_row(pm_stream* s, const rgb_pixel* row, size_t width) {
  constexpr size_t pixel_bytes = 3 * sample_bytes;
  size_t done = 0;
  while (done < width) {
    unsigned char* room = stream_reserve(s, pixel_bytes);
    size_t count = (pm_stream_buffer_size - s->end) / pixel_bytes;
    if (count > width - done) count = width - done;
    pack_pixels<sample_bytes>(row + done, room, count);
    s->end += count * pixel_bytes;
    done += count;
  }
}

// Writes value's decimal digits at out; returns how many.
int format_decimal(uint32_t value, char* out) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int k = 0; k < n; ++k) out[k] = digits[n - 1 - k];
  return n;
}

void write_plain_row(pm_stream* s, const rgb_pixel* row, size_t width) {
  // One sample with its separator needs at most 11 bytes, a row end one.
  constexpr size_t sample_room = 12;
  int line_length = 0;
  for (size_t i = 0; i < width; ++i) {
    const uint32_t sample[3] = {row[i].r, row[i].g, row[i].b};
    for (uint32_t value : sample) {
      char* out = reinterpret_cast<char*>(stream_reserve(s, sample_room));
      char text[10];
      int length = format_decimal(value, text);
      size_t used = 0;
      if (line_length > 0) {
        bool fits = line_length + 1 + length <= plain_line_limit;
        out[used++] = fits ? ' ' : '\n';
        line_length = fits ? line_length + 1 : 0;
      }
      std::memcpy(out + used, text, static_cast<size_t>(length));
      used += static_cast<size_t>(length);
      line_length += length;
      s->end += used;
    }
  }
  *stream_reserve(s, 1) = '\n';
  s->end += 1;
}

uint32_t largest_sample(const rgb_pixel* row, size_t width) {
  uint32_t largest = 0;
  for (size_t i = 0; i < width; ++i) {
    uint32_t m = row[i].r > row[i].g ? row[i].r : row[i].g;
    m = m > row[i].b ? m : row[i].b;
    largest = largest > m ? largest : m;
  }
  return largest;
}

}  // namespace

void ppm_writeppminit(pm_stream* s, int width, int height, unsigned maxval, int force_plain) {
  if (!s->is_output || s->has_header) pm_fail("%s: not an output stream awaiting a header", s->name);
  if (width < 0 || height < 0)
    pm_fail("cannot write an image of %d by %d pixels", width, height);
  if (maxval == 0 || maxval > pm_max_maxval)
    pm_fail("cannot write maxval %u: it is out of range 1..65535", maxval);
  s->has_header = true;
  s->format = force_plain != 0 ? ppm_plain_format : ppm_raw_format;
  s->plain = force_plain != 0;
  s->width = width;
  s->height = height;
  s->maxval = maxval;
  s->rows_done = 0;
  constexpr size_t header_room = 64;
  char* out = reinterpret_cast<char*>(stream_reserve(s, header_room));
  int n = std::snprintf(out, header_room, "P%c\n%d %d\n%u\n", s->plain ? '3' : '6', width,
                        height, maxval);
  s->end += static_cast<size_t>(n);
}

void ppm_writeppmrow(pm_stream* s, const rgb_pixel* row, int width, unsigned maxval,
                     int force_plain) {
  if (!s->has_header || !s->is_output || width != s->width || maxval != s->maxval ||
      (force_plain != 0) != s->plain)
    pm_fail("%s: a row was given with arguments that do not match its header", s->name);
  if (s->rows_done >= s->height)
    pm_fail("%s: all %d rows were already written", s->name, s->height);
  const size_t count = static_cast<size_t>(width);
  uint32_t largest = largest_sample(row, count);
  if (largest > maxval)
    pm_fail("cannot write sample value %u in row %d: it exceeds maxval %u", largest,
            s->rows_done + 1, maxval);
  if (s->plain)
    write_plain_row(s, row, count);
  else if (maxval > 255)
    write_raw_row<2>(s, row, count);
  else
    write_raw_row<1>(s, row, count);
  ++s->rows_done;
}
