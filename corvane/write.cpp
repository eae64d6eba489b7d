// Writing PPM images: the header, and rows packed straight into the stream
// buffer, raw (one or two bytes a sample) or plain (decimal text).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "codecs.h"
#include "corvane.h"
#include "exif.h"
#include "report.h"
#include "stream.h"
#include "widen.h"

namespace {

// The packing loops read rows as runs of samples.
static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));

// Netpbm's plain formats keep lines to 70 characters.
constexpr int plain_line_limit = 70;

}  // namespace

uint32_t pack_8_bit_pixels(const rgb_pixel* __restrict src, unsigned char* __restrict dst,
                           size_t count) {
  uint32_t red = 0, green = 0, blue = 0;
  uint32_t largest = 0;  // of the samples the vector loop packed
  size_t first_scalar = 0;
#if defined(__SSE4_1__)
  // Sixteen samples a step over the row as the flat run of samples it is.
  const auto* from = reinterpret_cast<const __m128i*>(src);
  const size_t samples = 3 * count;
  size_t done = 0;
  __m128i top = _mm_setzero_si128();
  for (; done + 16 <= samples; done += 16, from += 4) {
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
    top = _mm_max_epu32(top, _mm_max_epu32(_mm_max_epu32(a, b), _mm_max_epu32(c, d)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + done),
                     _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d)));
  }
  top = _mm_max_epu32(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
  top = _mm_max_epu32(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
  largest = static_cast<uint32_t>(_mm_cvtsi128_si32(top));
  // A pixel the vector loop covered only in part is packed again below.
  first_scalar = done / 3;
#endif
  for (size_t i = first_scalar; i < count; ++i) {
    const uint32_t r = src[i].r, g = src[i].g, b = src[i].b;
    red = red > r ? red : r;
    green = green > g ? green : g;
    blue = blue > b ? blue : b;
    dst[3 * i] = static_cast<unsigned char>(r);
    dst[3 * i + 1] = static_cast<unsigned char>(g);
    dst[3 * i + 2] = static_cast<unsigned char>(b);
  }
  largest = largest > red ? largest : red;
  largest = largest > green ? largest : green;
  return largest > blue ? largest : blue;
}

namespace {

// Packs count 16-bit pixels, most significant byte first. (Fused with the
// maxval check this loop vectorises badly; the check is a pass of its own.)
void pack_16_bit_pixels(const rgb_pixel* __restrict src, unsigned char* __restrict dst,
                        size_t count) {
  size_t first_scalar = 0;
#if defined(__SSE4_1__)
  // Eight samples at a time: narrow to 16 bits, then swap to big-endian.
  const auto* from = reinterpret_cast<const unsigned char*>(src);
  const __m128i big_endian = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const size_t samples = 3 * count;
  size_t done = 0;
  for (; done + 8 <= samples; done += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * done));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * done + 16));
    const __m128i packed = _mm_shuffle_epi8(_mm_packus_epi32(low, high), big_endian);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * done), packed);
  }
  // A pixel the vector loop covered only in part is packed again below.
  first_scalar = done / 3;
#endif
  for (size_t i = first_scalar; i < count; ++i) {
    dst[6 * i] = static_cast<unsigned char>(src[i].r >> 8);
    dst[6 * i + 1] = static_cast<unsigned char>(src[i].r);
    dst[6 * i + 2] = static_cast<unsigned char>(src[i].g >> 8);
    dst[6 * i + 3] = static_cast<unsigned char>(src[i].g);
    dst[6 * i + 4] = static_cast<unsigned char>(src[i].b >> 8);
    dst[6 * i + 5] = static_cast<unsigned char>(src[i].b);
  }
}

// One accumulator per channel keeps the loop simple enough to vectorise.
uint32_t largest_sample(const rgb_pixel* row, size_t width) {
  uint32_t red = 0, green = 0, blue = 0;
  for (size_t i = 0; i < width; ++i) {
    red = red > row[i].r ? red : row[i].r;
    green = green > row[i].g ? green : row[i].g;
    blue = blue > row[i].b ? blue : row[i].b;
  }
  const uint32_t largest = red > green ? red : green;
  return largest > blue ? largest : blue;
}

bool fail_write_above_maxval(pm_stream* s, uint32_t largest) {
  return stream_failf(s, "%s: cannot write sample value %u in row %d: it exceeds maxval %u",
                      s->name, largest, s->rows_done + 1, s->maxval);
}

// A row is committed only once its samples are known to be in range, so a
// bad row never reaches the output. An 8-bit row that fits the buffer is
// packed and checked in one pass; any other row is checked first and then
// packed chunk by chunk.
template <int sample_bytes>
bool write_raw_row(pm_stream* s, const rgb_pixel* row, size_t width) {
  constexpr size_t pixel_bytes = 3 * sample_bytes;
  if constexpr (sample_bytes == 1) {
    if (width <= pm_stream_buffer_size / pixel_bytes) {
      unsigned char* room = stream_reserve(s, width * pixel_bytes);
      if (room == nullptr) return false;
      if (pack_8_bit_pixels(row, room, width) > s->maxval)
        return fail_write_above_maxval(s, largest_sample(row, width));
      s->end += width * pixel_bytes;
      return true;
    }
  }
  const uint32_t largest = largest_sample(row, width);
  if (largest > s->maxval) return fail_write_above_maxval(s, largest);
  size_t done = 0;
  while (done < width) {
    unsigned char* room = stream_reserve(s, pixel_bytes);
    if (room == nullptr) return false;
    size_t count = (pm_stream_buffer_size - s->end) / pixel_bytes;
    if (count > width - done) count = width - done;
    if constexpr (sample_bytes == 1)
      pack_8_bit_pixels(row + done, room, count);
    else
      pack_16_bit_pixels(row + done, room, count);
    s->end += count * pixel_bytes;
    done += count;
  }
  return true;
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

bool write_plain_row(pm_stream* s, const rgb_pixel* row, size_t width) {
  // One sample with its separator needs at most 11 bytes, a row end one.
  constexpr size_t sample_room = 12;
  int line_length = 0;
  for (size_t i = 0; i < width; ++i) {
    const uint32_t sample[3] = {row[i].r, row[i].g, row[i].b};
    for (uint32_t value : sample) {
      char* out = reinterpret_cast<char*>(stream_reserve(s, sample_room));
      if (out == nullptr) return false;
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
  unsigned char* end = stream_reserve(s, 1);
  if (end == nullptr) return false;
  *end = '\n';
  s->end += 1;
  return true;
}

}  // namespace

void pm_writepng(pm_stream* s) {
  if (!s->is_output || s->has_header)
    pm_errorf("%s: not an output stream awaiting a header", s->name);
  s->encoding = image_encoding::png;
}

void pm_writejpeg(pm_stream* s, int quality) {
  if (!s->is_output || s->has_header)
    pm_errorf("%s: not an output stream awaiting a header", s->name);
  if (quality < 1 || quality > 100) pm_errorf("JPEG quality %d is outside 1..100", quality);
  s->encoding = image_encoding::jpeg;
  s->jpeg_quality = quality;
}

void pm_writetext(pm_stream* s, const char* text) {
  if (!s->is_output) pm_errorf("%s: not an output stream", s->name);
  if (!stream_append(s, text, std::strlen(text))) stream_raise(s);
}

void ppm_writeppminit(pm_stream* s, int width, int height, unsigned maxval, int force_plain) {
  // A stream may carry one image after another, each begun once the one
  // before is complete.
  const bool previous_complete = s->width == 0 || s->rows_done == s->height;
  if (!s->is_output || (s->has_header && !previous_complete))
    pm_errorf("%s: not an output stream awaiting a header", s->name);
  if (s->encoding != image_encoding::ppm && s->has_header)
    pm_errorf("%s: a %s holds one picture: write a stream of frames as PPM", s->name,
              s->encoding == image_encoding::png ? "PNG" : "JPEG");
  if (width < 0 || height < 0) pm_errorf("cannot write an image of %d by %d pixels", width, height);
  if (maxval == 0 || maxval > pm_max_maxval)
    pm_errorf("cannot write maxval %u: it is out of range 1..65535", maxval);
  s->has_header = true;
  s->format = force_plain != 0 ? ppm_plain_format : ppm_raw_format;
  s->plain = force_plain != 0;
  s->width = width;
  s->height = height;
  s->maxval = maxval;
  s->rows_done = 0;
  if (s->encoding != image_encoding::ppm) {
    if (s->exif != nullptr) {
      s->exif_size =
          exif_edit(s->exif, s->exif_size, {s->exif_oriented, s->drop_gps, width, height});
      if (s->exif_size == 0) {
        std::free(s->exif);
        s->exif = nullptr;
        pm_messagef("warning: %s: the EXIF to carry over is damaged, so none is written", s->name);
      }
    }
    if (!(s->encoding == image_encoding::png ? png_begin_writing(s) : jpeg_begin_writing(s)))
      stream_raise(s);
    return;
  }
  constexpr size_t header_room = 64;
  char* out = reinterpret_cast<char*>(stream_reserve(s, header_room));
  if (out == nullptr) stream_raise(s);
  int n = std::snprintf(out, header_room, "P%c\n%d %d\n%u\n", s->plain ? '3' : '6', width, height,
                        maxval);
  s->end += static_cast<size_t>(n);
}

void ppm_writeppmrow(pm_stream* s, const rgb_pixel* row, int width, unsigned maxval,
                     int force_plain) {
  if (!s->has_header || !s->is_output || width != s->width || maxval != s->maxval ||
      (force_plain != 0) != s->plain)
    pm_errorf("%s: a row was given with arguments that do not match its header", s->name);
  if (s->rows_done >= s->height)
    pm_errorf("%s: all %d rows were already written", s->name, s->height);
  const size_t count = static_cast<size_t>(width);
  bool written;
  if (s->encoding != image_encoding::ppm || s->plain) {
    const uint32_t largest = largest_sample(row, count);
    written = largest > maxval                      ? fail_write_above_maxval(s, largest)
              : s->encoding == image_encoding::png  ? png_write_row(s, row)
              : s->encoding == image_encoding::jpeg ? jpeg_write_row(s, row)
                                                    : write_plain_row(s, row, count);
  } else if (maxval > 255) {
    written = write_raw_row<2>(s, row, count);
  } else {
    written = write_raw_row<1>(s, row, count);
  }
  if (!written) stream_raise(s);
  ++s->rows_done;
}
