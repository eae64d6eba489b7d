// PNG input and output through libspng: rows decoded one at a time with its
// progressive decoder (interlaced images are decoded whole, the passes
// being spread over the picture) and encoded one at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs.h"
#include "report.h"
#include "stream.h"

#if defined(CORVANE_WITH_PNG)

#include <spng.h>

namespace {

// Chunks larger than this are refused; a picture's rows come in many small
// IDAT chunks, so no real file comes near it.
constexpr size_t png_chunk_limit = size_t{64} << 20;

struct png_codec {
  spng_ctx* ctx;
  pm_stream* stream;
  unsigned char* bytes;  // one row, or the whole picture when interlaced
  size_t row_bytes;
  bool wide;   // 16 bits a sample
  bool whole;  // decoded at once (interlaced)
};

int read_from_stream(spng_ctx*, void* user, void* to, size_t length) {
  auto* c = static_cast<png_codec*>(user);
  return stream_read_exactly(c->stream, static_cast<unsigned char*>(to), length) ? 0 : SPNG_IO_EOF;
}

int write_to_stream(spng_ctx*, void* user, void* from, size_t length) {
  stream_append(static_cast<png_codec*>(user)->stream, from, length);
  return 0;
}

void end_codec(pm_stream* s) {
  auto* c = static_cast<png_codec*>(s->codec);
  if (c == nullptr) return;
  spng_ctx_free(c->ctx);
  std::free(c->bytes);
  std::free(c);
  s->codec = nullptr;
  s->codec_end = nullptr;
}

png_codec* new_codec(pm_stream* s, bool encoder) {
  auto* c = static_cast<png_codec*>(std::calloc(1, sizeof(png_codec)));
  if (c == nullptr) pm_fail("out of memory: cannot start a PNG codec for %s", s->name);
  s->codec = c;
  s->codec_end = end_codec;
  c->stream = s;
  c->ctx = spng_ctx_new(encoder ? SPNG_CTX_ENCODER : 0);
  if (c->ctx == nullptr) pm_fail("out of memory: cannot start a PNG codec for %s", s->name);
  return c;
}

[[noreturn]] void fail_png(const pm_stream* s, int error) {
  if (error == SPNG_IO_EOF) pm_fail("%s: file ends inside the PNG data", s->name);
  pm_fail("%s: bad PNG: %s", s->name, spng_strerror(error));
}

}  // namespace

bool png_built_in() { return true; }

void png_begin_reading(pm_stream* s) {
  png_codec* c = new_codec(s, false);
  spng_set_png_stream(c->ctx, read_from_stream, c);
  spng_set_image_limits(c->ctx, 0x7fffffffu, 0x7fffffffu);
  spng_set_chunk_limits(c->ctx, png_chunk_limit, png_chunk_limit);
  spng_ihdr ihdr{};
  int error = spng_get_ihdr(c->ctx, &ihdr);
  if (error != 0) fail_png(s, error);
  c->wide = ihdr.bit_depth == 16;
  const size_t channels = c->wide ? 4 : 3;  // decoded as RGBA16 or RGB8
  const int format = c->wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGB8;
  const size_t sample_bytes = c->wide ? 2 : 1;
  c->row_bytes = static_cast<size_t>(ihdr.width) * channels * sample_bytes;
  c->whole = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  if (c->whole) {
    size_t size = 0;
    error = spng_decoded_image_size(c->ctx, format, &size);
    if (error != 0) fail_png(s, error);
    c->bytes = static_cast<unsigned char*>(std::malloc(size));
    if (c->bytes == nullptr)
      pm_fail("out of memory: an interlaced PNG is decoded whole, and %s needs %zu bytes", s->name,
              size);
    error = spng_decode_image(c->ctx, c->bytes, size, format, 0);
  } else {
    c->bytes = static_cast<unsigned char*>(std::malloc(c->row_bytes));
    if (c->bytes == nullptr) pm_fail("out of memory: cannot hold a PNG row of %s", s->name);
    error = spng_decode_image(c->ctx, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE);
  }
  if (error != 0) fail_png(s, error);
  s->width = static_cast<int>(ihdr.width);
  s->height = static_cast<int>(ihdr.height);
  s->maxval = c->wide ? 65535 : 255;
}

void png_read_row(pm_stream* s, rgb_pixel* row) {
  auto* c = static_cast<png_codec*>(s->codec);
  const unsigned char* from = c->bytes;
  if (c->whole) {
    from += static_cast<size_t>(s->rows_done) * c->row_bytes;
  } else {
    const int error = spng_decode_row(c->ctx, c->bytes, c->row_bytes);
    // The last row comes with SPNG_EOI.
    if (error != 0 && !(error == SPNG_EOI && s->rows_done + 1 == s->height)) fail_png(s, error);
  }
  if (c->wide) {
    // Host-endian 16-bit RGBA; the alpha sample is dropped.
    for (int x = 0; x < s->width; ++x, from += 8) {
      uint16_t rgba[4];
      std::memcpy(rgba, from, sizeof rgba);
      row[x] = rgb_pixel{rgba[0], rgba[1], rgba[2]};
    }
  } else {
    for (int x = 0; x < s->width; ++x, from += 3) row[x] = rgb_pixel{from[0], from[1], from[2]};
  }
}

// The Up filter and zlib's run-length strategy (Z_RLE): measured on a
// 6000x4000 anaglyph, the fastest setting that still compresses (about
// 160 MB/s of raw rows; levels 1 to 3 with the default strategy take as long
// or longer for larger or equal files, and the default level 6 with
// adaptive filters several times longer). Deflate is still most of a PNG
// run's time; only storing the rows uncompressed would be faster.
constexpr int png_compression_level = 2;
constexpr int png_compression_strategy = 3;  // Z_RLE

void png_begin_writing(pm_stream* s) {
  if (s->width == 0 || s->height == 0)
    pm_fail("%s: a PNG cannot hold a picture of %d by %d pixels", s->name, s->width, s->height);
  png_codec* c = new_codec(s, true);
  spng_set_png_stream(c->ctx, write_to_stream, c);
  c->wide = s->maxval > 255;
  c->row_bytes = static_cast<size_t>(s->width) * 3 * (c->wide ? 2 : 1);
  c->bytes = static_cast<unsigned char*>(std::malloc(c->row_bytes));
  if (c->bytes == nullptr) pm_fail("out of memory: cannot hold a PNG row for %s", s->name);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(s->width);
  ihdr.height = static_cast<uint32_t>(s->height);
  ihdr.bit_depth = c->wide ? 16 : 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int error = spng_set_ihdr(c->ctx, &ihdr);
  if (error == 0)
    error = spng_set_option(c->ctx, SPNG_IMG_COMPRESSION_LEVEL, png_compression_level);
  if (error == 0) error = spng_set_option(c->ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  if (error == 0)
    error = spng_set_option(c->ctx, SPNG_IMG_COMPRESSION_STRATEGY, png_compression_strategy);
  if (error == 0)
    error = spng_encode_image(c->ctx, nullptr, 0, SPNG_FMT_PNG,
                              SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (error != 0) pm_fail("cannot write a PNG to %s: %s", s->name, spng_strerror(error));
}

void png_write_row(pm_stream* s, const rgb_pixel* row) {
  auto* c = static_cast<png_codec*>(s->codec);
  unsigned char* to = c->bytes;
  const uint32_t maxval = s->maxval;
  // Samples on another scale than 255 or 65535 are scaled to the full range.
  const uint32_t full = c->wide ? 65535u : 255u;
  const bool scale = maxval != full;
  for (int x = 0; x < s->width; ++x) {
    const uint32_t samples[3] = {row[x].r, row[x].g, row[x].b};
    for (uint32_t v : samples) {
      if (scale) v = static_cast<uint32_t>((uint64_t{v} * full + maxval / 2) / maxval);
      if (c->wide) {
        // libspng takes SPNG_FMT_PNG rows in host byte order.
        const auto sample = static_cast<uint16_t>(v);
        std::memcpy(to, &sample, sizeof sample);
        to += sizeof sample;
      } else {
        *to++ = static_cast<unsigned char>(v);
      }
    }
  }
  const int error = spng_encode_row(c->ctx, c->bytes, c->row_bytes);
  if (error != 0 && error != SPNG_EOI)
    pm_fail("cannot write a PNG to %s: %s", s->name, spng_strerror(error));
}

void png_finish_writing(pm_stream* s) { end_codec(s); }

#else

bool png_built_in() { return false; }

void png_begin_reading(pm_stream* s) {
  pm_fail("%s: a PNG file, but this build has no PNG support (libspng was missing)", s->name);
}
void png_read_row(pm_stream* s, rgb_pixel*) { pm_fail("%s: no PNG support", s->name); }
void png_begin_writing(pm_stream* s) {
  pm_fail("cannot write a PNG to %s: this build has no PNG support (libspng was missing)", s->name);
}
void png_write_row(pm_stream* s, const rgb_pixel*) { pm_fail("%s: no PNG support", s->name); }
void png_finish_writing(pm_stream*) {}

#endif
