// PNG output, a row at a time: the chunks written here, the image data
// filtered (Up) and deflated by zlib in bands on the library's threads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/stream.h"
#include "png/png.h"

#if defined(CORVANE_WITH_PNG)

#include <zlib.h>

#include "png/deflate_bands.h"

namespace {

// The Up filter and zlib's run-length strategy (Z_RLE) at level 2: measured
// on a 6000x4000 anaglyph, the fastest setting that still compresses (levels
// 1 to 3 with the default strategy take as long or longer for larger or
// equal files, and the default level 6 with adaptive filters several times
// longer). The image data is deflated in bands on the library's threads.
constexpr int png_compression_level = 2;
constexpr int png_compression_strategy = Z_RLE;

struct png_encoder {
  pm_stream* stream;
  deflate_bands* deflate;
  unsigned char* rows;  // two filtered-row buffers: the row, and the one above raw
  size_t row_bytes;     // one row's samples, without the filter byte
  bool wide;            // 16 bits a sample
};

void put32(unsigned char* at, uint32_t v) {
  at[0] = static_cast<unsigned char>(v >> 24);
  at[1] = static_cast<unsigned char>(v >> 16);
  at[2] = static_cast<unsigned char>(v >> 8);
  at[3] = static_cast<unsigned char>(v);
}

// A chunk: its length, type, data and CRC over type and data.
bool write_chunk(pm_stream* s, const char type[4], const unsigned char* data, size_t length) {
  unsigned char head[8];
  put32(head, static_cast<uint32_t>(length));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (length > 0) crc = crc32(crc, data, static_cast<uInt>(length));
  unsigned char tail[4];
  put32(tail, static_cast<uint32_t>(crc));
  return stream_append(s, head, 8) && (length == 0 || stream_append(s, data, length)) &&
         stream_append(s, tail, 4);
}

// Each piece of the image data's zlib stream, as an IDAT chunk of its own.
bool write_idat(void* stream, const unsigned char* bytes, size_t length) {
  return write_chunk(static_cast<pm_stream*>(stream), "IDAT", bytes, length);
}

// The ICC profile as an iCCP chunk (its name, then the profile deflated).
bool write_iccp(pm_stream* s) {
  const char name[] = "ICC profile";
  uLongf packed = compressBound(static_cast<uLong>(s->icc_size));
  auto* chunk = static_cast<unsigned char*>(std::malloc(sizeof name + 1 + packed));
  if (chunk == nullptr) return stream_failf(s, "out of memory: cannot write the ICC profile");
  std::memcpy(chunk, name, sizeof name);  // with its terminating zero
  chunk[sizeof name] = 0;                 // compression method: deflate
  const int error = compress2(chunk + sizeof name + 1, &packed, s->icc,
                              static_cast<uLong>(s->icc_size), Z_DEFAULT_COMPRESSION);
  const bool written = error == Z_OK
                           ? write_chunk(s, "iCCP", chunk, sizeof name + 1 + packed)
                           : stream_failf(s, "cannot write a PNG to %s: deflate failed", s->name);
  std::free(chunk);
  return written;
}

void end_encoder(pm_stream* s) {
  auto* e = static_cast<png_encoder*>(s->codec);
  if (e == nullptr) return;
  // All rows written: the rest of the image data, and the end.
  if (s->rows_done == s->height && !s->failed) {
    if (!finish_deflate_bands(e->deflate)) {
      if (!s->failed)
        stream_failf(s, "cannot write a PNG to %s: %s", s->name, deflate_bands_error(e->deflate));
    } else {
      write_chunk(s, "IEND", nullptr, 0);
    }
  }
  free_deflate_bands(e->deflate);
  std::free(e->rows);
  std::free(e);
  s->codec = nullptr;
  s->codec_end = nullptr;
}

}  // namespace

bool png_begin_writing(pm_stream* s) {
  if (s->width == 0 || s->height == 0)
    return stream_failf(s, "%s: a PNG cannot hold a picture of %d by %d pixels", s->name, s->width,
                        s->height);
  auto* e = static_cast<png_encoder*>(std::calloc(1, sizeof(png_encoder)));
  if (e == nullptr)
    return stream_failf(s, "out of memory: cannot start a PNG encoder for %s", s->name);
  s->codec = e;
  s->codec_end = end_encoder;
  e->stream = s;
  e->wide = s->maxval > 255;
  e->row_bytes = static_cast<size_t>(s->width) * 3 * (e->wide ? 2 : 1);
  e->rows = static_cast<unsigned char*>(std::calloc(2, e->row_bytes + 1));
  e->deflate = start_deflate_bands(png_compression_level, png_compression_strategy,
                                   pm_threads(s->context), write_idat, s);
  if (e->rows == nullptr || e->deflate == nullptr)
    return stream_failf(s, "out of memory: cannot hold the PNG rows of %s", s->name);
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char ihdr[13];
  put32(ihdr, static_cast<uint32_t>(s->width));
  put32(ihdr + 4, static_cast<uint32_t>(s->height));
  ihdr[8] = e->wide ? 16 : 8;
  ihdr[9] = 2;                         // truecolour
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, no interlace
  if (!stream_append(s, signature, 8) || !write_chunk(s, "IHDR", ihdr, sizeof ihdr)) return false;
  if (s->icc != nullptr && !write_iccp(s)) return false;
  // eXIf holds the TIFF structure as the EXIF segment does, "Exif\0\0" left out.
  if (s->exif != nullptr && !write_chunk(s, "eXIf", s->exif, s->exif_size)) return false;
  return true;
}

bool png_write_row(pm_stream* s, const rgb_pixel* row) {
  auto* e = static_cast<png_encoder*>(s->codec);
  unsigned char* filtered = e->rows;
  unsigned char* above = e->rows + e->row_bytes + 1;  // the raw row above (zeros at first)
  const uint32_t maxval = s->maxval;
  // Samples on another scale than 255 or 65535 are scaled to the full range.
  const uint32_t full = e->wide ? 65535u : 255u;
  const bool scale = maxval != full;
  filtered[0] = 2;  // Up: each byte less the one above it
  unsigned char* to = filtered + 1;
  unsigned char* raw = above;
  if (!e->wide && !scale) {
    // 8-bit samples as they are: the common case, in a loop without
    // branches that the compiler vectorises.
    const size_t count = static_cast<size_t>(s->width);
    unsigned char* __restrict out = to;
    unsigned char* __restrict last = raw;
    for (size_t x = 0; x < count; ++x) {
      const auto r = static_cast<unsigned char>(row[x].r);
      const auto g = static_cast<unsigned char>(row[x].g);
      const auto b = static_cast<unsigned char>(row[x].b);
      out[3 * x] = static_cast<unsigned char>(r - last[3 * x]);
      out[3 * x + 1] = static_cast<unsigned char>(g - last[3 * x + 1]);
      out[3 * x + 2] = static_cast<unsigned char>(b - last[3 * x + 2]);
      last[3 * x] = r;
      last[3 * x + 1] = g;
      last[3 * x + 2] = b;
    }
  } else {
    for (int x = 0; x < s->width; ++x) {
      const uint32_t samples[3] = {row[x].r, row[x].g, row[x].b};
      for (uint32_t v : samples) {
        if (scale) v = static_cast<uint32_t>((uint64_t{v} * full + maxval / 2) / maxval);
        if (e->wide) {
          const unsigned char bytes[2] = {static_cast<unsigned char>(v >> 8),
                                          static_cast<unsigned char>(v)};
          for (unsigned char b : bytes) {
            *to++ = static_cast<unsigned char>(b - *raw);
            *raw++ = b;
          }
        } else {
          const auto b = static_cast<unsigned char>(v);
          *to++ = static_cast<unsigned char>(b - *raw);
          *raw++ = b;
        }
      }
    }
  }
  if (deflate_bands_add(e->deflate, filtered, e->row_bytes + 1)) return true;
  if (s->failed) return false;
  return stream_failf(s, "cannot write a PNG to %s: %s", s->name, deflate_bands_error(e->deflate));
}

#else

bool png_begin_writing(pm_stream* s) {
  return stream_failf(
      s, "cannot write a PNG to %s: this build has no PNG support (libspng was missing)", s->name);
}
bool png_write_row(pm_stream*, const rgb_pixel*) { return false; }

#endif
