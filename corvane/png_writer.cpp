// PNG output through libspng's progressive encoder, a row at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs.h"
#include "stream.h"

#if defined(CORVANE_WITH_PNG)

#include <spng.h>

namespace {

struct png_encoder {
  spng_ctx* ctx;
  pm_stream* stream;
  unsigned char* bytes;  // one row
  size_t row_bytes;
  bool wide;  // 16 bits a sample
};

// The Up filter and zlib's run-length strategy (Z_RLE): measured on a
// 6000x4000 anaglyph, the fastest setting that still compresses (about
// 160 MB/s of raw rows; levels 1 to 3 with the default strategy take as long
// or longer for larger or equal files, and the default level 6 with
// adaptive filters several times longer). Deflate is still most of a PNG
// run's time; only storing the rows uncompressed would be faster.
constexpr int png_compression_level = 2;
constexpr int png_compression_strategy = 3;  // Z_RLE

int write_to_stream(spng_ctx*, void* user, void* from, size_t length) {
  return stream_append(static_cast<png_encoder*>(user)->stream, from, length) ? 0 : SPNG_IO_ERROR;
}

void end_encoder(pm_stream* s) {
  auto* e = static_cast<png_encoder*>(s->codec);
  if (e == nullptr) return;
  spng_ctx_free(e->ctx);
  std::free(e->bytes);
  std::free(e);
  s->codec = nullptr;
  s->codec_end = nullptr;
}

bool fail_png(pm_stream* s, int error) {
  if (s->failed) return false;  // the stream's own write error
  return stream_failf(s, "cannot write a PNG to %s: %s", s->name, spng_strerror(error));
}

// The EXIF and ICC profile the stream was given, as eXIf and iCCP chunks;
// what libspng finds malformed is left out, with a warning.
void add_metadata(const pm_stream* s, spng_ctx* ctx) {
  if (s->exif != nullptr) {
    spng_exif exif{s->exif_size, reinterpret_cast<char*>(s->exif)};
    if (const int error = spng_set_exif(ctx, &exif))
      pm_messagef("warning: %s: the EXIF is left out: %s", s->name, spng_strerror(error));
  }
  if (s->icc != nullptr) {
    spng_iccp iccp{};
    std::snprintf(iccp.profile_name, sizeof iccp.profile_name, "ICC profile");
    iccp.profile_len = s->icc_size;
    iccp.profile = reinterpret_cast<char*>(s->icc);
    if (const int error = spng_set_iccp(ctx, &iccp))
      pm_messagef("warning: %s: the ICC profile is left out: %s", s->name, spng_strerror(error));
  }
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
  e->ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  e->wide = s->maxval > 255;
  e->row_bytes = static_cast<size_t>(s->width) * 3 * (e->wide ? 2 : 1);
  e->bytes = static_cast<unsigned char*>(std::malloc(e->row_bytes));
  if (e->ctx == nullptr || e->bytes == nullptr)
    return stream_failf(s, "out of memory: cannot hold a PNG row for %s", s->name);
  spng_set_png_stream(e->ctx, write_to_stream, e);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(s->width);
  ihdr.height = static_cast<uint32_t>(s->height);
  ihdr.bit_depth = e->wide ? 16 : 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int error = spng_set_ihdr(e->ctx, &ihdr);
  if (error == 0) add_metadata(s, e->ctx);
  if (error == 0)
    error = spng_set_option(e->ctx, SPNG_IMG_COMPRESSION_LEVEL, png_compression_level);
  if (error == 0) error = spng_set_option(e->ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  if (error == 0)
    error = spng_set_option(e->ctx, SPNG_IMG_COMPRESSION_STRATEGY, png_compression_strategy);
  if (error == 0)
    error = spng_encode_image(e->ctx, nullptr, 0, SPNG_FMT_PNG,
                              SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  return error == 0 || fail_png(s, error);
}

bool png_write_row(pm_stream* s, const rgb_pixel* row) {
  auto* e = static_cast<png_encoder*>(s->codec);
  unsigned char* to = e->bytes;
  const uint32_t maxval = s->maxval;
  // Samples on another scale than 255 or 65535 are scaled to the full range.
  const uint32_t full = e->wide ? 65535u : 255u;
  const bool scale = maxval != full;
  for (int x = 0; x < s->width; ++x) {
    const uint32_t samples[3] = {row[x].r, row[x].g, row[x].b};
    for (uint32_t v : samples) {
      if (scale) v = static_cast<uint32_t>((uint64_t{v} * full + maxval / 2) / maxval);
      if (e->wide) {
        // libspng takes SPNG_FMT_PNG rows in host byte order.
        const auto sample = static_cast<uint16_t>(v);
        std::memcpy(to, &sample, sizeof sample);
        to += sizeof sample;
      } else {
        *to++ = static_cast<unsigned char>(v);
      }
    }
  }
  const int error = spng_encode_row(e->ctx, e->bytes, e->row_bytes);
  return error == 0 || error == SPNG_EOI || fail_png(s, error);
}

#else

bool png_begin_writing(pm_stream* s) {
  return stream_failf(
      s, "cannot write a PNG to %s: this build has no PNG support (libspng was missing)", s->name);
}
bool png_write_row(pm_stream*, const rgb_pixel*) { return false; }

#endif
