// Writing PPM images: the header, and rows packed straight into the stream
// buffer, raw (one or two bytes a sample) or plain (decimal text).
#include "pnm/pnm_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "files/pixel_bytes.h"
#include "files/stream.h"

namespace {

// The packing loops read rows as runs of samples.
static_assert(sizeof(rgb_pixel) == 3 * sizeof(uint32_t));

// Netpbm's plain formats keep lines to 70 characters.
constexpr int plain_line_limit = 70;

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
        return stream_fail_above_maxval(s, largest_sample(row, width));
      s->end += width * pixel_bytes;
      return true;
    }
  }
  const uint32_t largest = largest_sample(row, width);
  if (largest > s->maxval) return stream_fail_above_maxval(s, largest);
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

bool pnm_write_header(pm_stream* s) {
  constexpr size_t header_room = 64;
  char* out = reinterpret_cast<char*>(stream_reserve(s, header_room));
  if (out == nullptr) return false;
  int n = std::snprintf(out, header_room, "P%c\n%d %d\n%u\n", s->plain ? '3' : '6', s->width,
                        s->height, s->maxval);
  s->end += static_cast<size_t>(n);
  return true;
}

bool pnm_write_row(pm_stream* s, const rgb_pixel* row) {
  const size_t count = static_cast<size_t>(s->width);
  if (s->plain) {
    const uint32_t largest = largest_sample(row, count);
    return largest > s->maxval ? stream_fail_above_maxval(s, largest)
                               : write_plain_row(s, row, count);
  }
  return s->maxval > 255 ? write_raw_row<2>(s, row, count) : write_raw_row<1>(s, row, count);
}
