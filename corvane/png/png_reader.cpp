// PNG input through libspng's progressive decoder, a row at a time
// (interlaced images are decoded whole, within the library's memory limit,
// since their passes spread over the picture). Palette images are expanded
// here, so that an index past the palette is an error rather than black.
// After the last row the chunks up to IEND are read and checked, as libpng
// does: every byte of the image data also goes through a checking inflate
// (idat_check), which finds compressed data that goes on past the picture.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/report_text.h"
#include "files/image_reader.h"
#include "files/memory_limit.h"
#include "files/pixel_bytes.h"
#include "files/stream.h"
#include "png/png.h"

#if defined(CORVANE_WITH_PNG)

#include <spng.h>
#include <zlib.h>

namespace {

// Chunks larger than this are refused; a picture's rows come in many small
// IDAT chunks, so no real file comes near it.
constexpr size_t png_chunk_limit = size_t{64} << 20;

constexpr int color_type_indexed = 3;

// Follows the chunks as their bytes pass from the stream to libspng, and
// inflates the image data once more on the side, only to count it and to
// see where the compressed stream ends.
// (Allocated zeroed with the decoder, which sets where it starts.)
struct idat_check {
  enum { signature, chunk_header, chunk_data, chunk_crc } part;
  uint32_t left;  // bytes left in the current part
  unsigned char header[8];
  bool in_idat;
  z_stream inflater;
  bool inflater_ready;
  bool stream_ended;
  bool data_after_end;
  bool inflate_failed;
  uint64_t inflated;
  unsigned char sink[16384];
};

struct png_decoder {
  spng_ctx* ctx;
  pm_stream* stream;
  unsigned char* bytes;  // one row, or the whole picture when interlaced
  size_t row_bytes;
  bool wide;   // 16 bits a sample
  bool whole;  // decoded at once (interlaced)
  bool indexed;
  int bit_depth;
  spng_plte palette;
  uint64_t expected_inflated;  // what the image's rows fill, filter bytes included
  idat_check check;
};

void inflate_on_the_side(idat_check* c, const unsigned char* data, size_t length) {
  if (c->stream_ended) {
    c->data_after_end = c->data_after_end || length > 0;
    return;
  }
  if (c->inflate_failed || length == 0) return;
  z_stream& z = c->inflater;
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(length);
  while (z.avail_in > 0) {
    z.next_out = c->sink;
    z.avail_out = sizeof c->sink;
    const int result = inflate(&z, Z_NO_FLUSH);
    c->inflated += sizeof c->sink - z.avail_out;
    if (result == Z_STREAM_END) {
      c->stream_ended = true;
      c->data_after_end = z.avail_in > 0;
      return;
    }
    if (result != Z_OK) {
      c->inflate_failed = true;
      return;
    }
  }
}

// Walks the bytes libspng asked for through the chunk layout.
void follow_chunks(idat_check* c, const unsigned char* data, size_t length) {
  while (length > 0) {
    const size_t piece = length < c->left ? length : c->left;
    if (c->part == idat_check::chunk_header)
      std::memcpy(c->header + (8 - c->left), data, piece);
    else if (c->part == idat_check::chunk_data && c->in_idat)
      inflate_on_the_side(c, data, piece);
    data += piece;
    length -= piece;
    c->left -= static_cast<uint32_t>(piece);
    if (c->left > 0) break;
    switch (c->part) {
      case idat_check::signature:
      case idat_check::chunk_crc:
        c->part = idat_check::chunk_header;
        c->left = 8;
        break;
      case idat_check::chunk_header:
        c->left = static_cast<uint32_t>(c->header[0]) << 24 | c->header[1] << 16 |
                  c->header[2] << 8 | c->header[3];
        c->in_idat = std::memcmp(c->header + 4, "IDAT", 4) == 0;
        c->part = idat_check::chunk_data;
        if (c->left == 0) {
          c->part = idat_check::chunk_crc;
          c->left = 4;
        }
        break;
      case idat_check::chunk_data:
        c->part = idat_check::chunk_crc;
        c->left = 4;
        break;
    }
  }
}

int read_from_stream(spng_ctx*, void* user, void* to, size_t length) {
  auto* d = static_cast<png_decoder*>(user);
  auto* bytes = static_cast<unsigned char*>(to);
  if (!stream_read_exactly(d->stream, bytes, length))
    return d->stream->failed ? SPNG_IO_ERROR : SPNG_IO_EOF;
  follow_chunks(&d->check, bytes, length);
  return 0;
}

bool fail_png(pm_stream* s, int error) {
  if (s->failed) return false;  // the stream's own read error
  if (error == SPNG_IO_EOF) return stream_failf(s, "%s: file ends inside the PNG data", s->name);
  return stream_failf(s, "%s: bad PNG: %s", s->name, spng_strerror(error));
}

void end_decoder(pm_stream* s) {
  auto* d = static_cast<png_decoder*>(s->codec);
  if (d == nullptr) return;
  spng_ctx_free(d->ctx);
  if (d->check.inflater_ready) inflateEnd(&d->check.inflater);
  std::free(d->bytes);
  std::free(d);
  s->codec = nullptr;
}

int channels_of(int color_type) {
  switch (color_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;  // grey, or palette indices
  }
}

// What the rows of an image fill once inflated: each row of each pass, with
// its filter byte.
uint64_t inflated_size(const spng_ihdr& ihdr) {
  const uint64_t bits_per_pixel = uint64_t{ihdr.bit_depth} * channels_of(ihdr.color_type);
  const auto rows_of = [bits_per_pixel](uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return uint64_t{0};
    return height * (1 + (width * bits_per_pixel + 7) / 8);
  };
  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) return rows_of(ihdr.width, ihdr.height);
  // Adam7: each pass's first column and row, and its steps.
  constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& p : passes) {
    const uint64_t width = ihdr.width > uint32_t(p[0]) ? (ihdr.width - p[0] + p[2] - 1) / p[2] : 0;
    const uint64_t height =
        ihdr.height > uint32_t(p[1]) ? (ihdr.height - p[1] + p[3] - 1) / p[3] : 0;
    total += rows_of(width, height);
  }
  return total;
}

// The chunks after the image data, up to IEND, with their checksums, and
// the image data's own end.
bool check_the_end(png_decoder* d) {
  pm_stream* s = d->stream;
  const int error = spng_decode_chunks(d->ctx);
  if (error != 0) return fail_png(s, error);
  idat_check& c = d->check;
  // libspng stops after IEND's type; its checksum, which never varies, is
  // read here, so that a file cut inside it is not taken whole.
  if (c.part == idat_check::chunk_crc && std::memcmp(c.header + 4, "IEND", 4) == 0) {
    constexpr unsigned char iend_crc[4] = {0xae, 0x42, 0x60, 0x82};
    unsigned char crc[4];
    const size_t missing = c.left;
    if (!stream_read_exactly(s, crc, missing)) return fail_png(s, SPNG_IO_EOF);
    follow_chunks(&c, crc, missing);
    if (std::memcmp(crc, iend_crc + (4 - missing), missing) != 0)
      return stream_failf(s, "%s: bad PNG: IEND's checksum is damaged", s->name);
  }
  if (c.inflate_failed || !c.stream_ended)
    return stream_failf(s, "%s: bad PNG: the compressed image data is damaged or cut short",
                        s->name);
  if (c.inflated > d->expected_inflated)
    return stream_failf(s, "%s: bad PNG: more image data than its %d rows hold", s->name,
                        s->height);
  if (c.data_after_end)
    return stream_failf(s, "%s: bad PNG: extra data after the end of the compressed image",
                        s->name);
  return true;
}

bool begin(pm_stream* s) {
  auto* d = static_cast<png_decoder*>(std::calloc(1, sizeof(png_decoder)));
  if (d == nullptr)
    return stream_failf(s, "out of memory: cannot start a PNG decoder for %s", s->name);
  s->codec = d;
  d->stream = s;
  d->ctx = spng_ctx_new(0);
  if (d->ctx == nullptr || inflateInit(&d->check.inflater) != Z_OK)
    return stream_failf(s, "out of memory: cannot start a PNG decoder for %s", s->name);
  d->check.inflater_ready = true;
  d->check.part = idat_check::signature;
  d->check.left = 8;
  spng_set_png_stream(d->ctx, read_from_stream, d);
  spng_set_image_limits(d->ctx, 0x7fffffffu, 0x7fffffffu);
  spng_set_chunk_limits(d->ctx, png_chunk_limit, png_chunk_limit);
  spng_ihdr ihdr{};
  int error = spng_get_ihdr(d->ctx, &ihdr);
  if (error != 0) return fail_png(s, error);
  d->wide = ihdr.bit_depth == 16;
  d->indexed = ihdr.color_type == color_type_indexed;
  d->bit_depth = ihdr.bit_depth;
  d->expected_inflated = inflated_size(ihdr);
  // Palette images as their indices, expanded here; others as RGBA16 or RGB8.
  int format = d->wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGB8;
  size_t pixel_bits = d->wide ? 64 : 24;
  if (d->indexed) {
    error = spng_get_plte(d->ctx, &d->palette);
    if (error != 0) return fail_png(s, error);
    format = SPNG_FMT_PNG;
    pixel_bits = static_cast<size_t>(ihdr.bit_depth);
  }
  d->row_bytes = (static_cast<size_t>(ihdr.width) * pixel_bits + 7) / 8;
  d->whole = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  if (d->whole) {
    size_t size = 0;
    error = spng_decoded_image_size(d->ctx, format, &size);
    if (error != 0) return fail_png(s, error);
    if (!pm_take_picture_memory(s, "an interlaced PNG", size)) return false;
    d->bytes = static_cast<unsigned char*>(std::malloc(size));
    if (d->bytes == nullptr)
      return stream_failf(
          s, "out of memory: an interlaced PNG is decoded whole, and %s needs %zu bytes", s->name,
          size);
    error = spng_decode_image(d->ctx, d->bytes, size, format, 0);
  } else {
    d->bytes = static_cast<unsigned char*>(std::malloc(d->row_bytes > 0 ? d->row_bytes : 1));
    if (d->bytes == nullptr)
      return stream_failf(s, "out of memory: cannot hold a PNG row of %s", s->name);
    error = spng_decode_image(d->ctx, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE);
  }
  if (error != 0) return fail_png(s, error);
  s->width = static_cast<int>(ihdr.width);
  s->height = static_cast<int>(ihdr.height);
  s->maxval = d->wide ? 65535 : 255;
  s->format = png_format;
  return true;
}

// Palette indices of bit_depth bits, most significant first, through the
// palette.
bool expand_palette(png_decoder* d, const unsigned char* from, rgb_pixel* row) {
  pm_stream* s = d->stream;
  const int depth = d->bit_depth;
  const unsigned mask = (1u << depth) - 1;
  for (int x = 0; x < s->width; ++x) {
    const size_t bit = static_cast<size_t>(x) * depth;
    const unsigned index = (from[bit / 8] >> (8 - depth - bit % 8)) & mask;
    if (index >= d->palette.n_entries)
      return stream_failf(s, "%s: bad PNG: palette index %u in row %d is past its %u colours",
                          s->name, index, s->rows_done + 1, d->palette.n_entries);
    const spng_plte_entry& e = d->palette.entries[index];
    row[x] = rgb_pixel{e.red, e.green, e.blue};
  }
  return true;
}

bool read_row(pm_stream* s, rgb_pixel* row) {
  auto* d = static_cast<png_decoder*>(s->codec);
  const unsigned char* from = d->bytes;
  const bool last = s->rows_done + 1 == s->height;
  if (d->whole) {
    from += static_cast<size_t>(s->rows_done) * d->row_bytes;
  } else {
    const int error = spng_decode_row(d->ctx, d->bytes, d->row_bytes);
    // The last row comes with SPNG_EOI.
    if (error != 0 && !(error == SPNG_EOI && last)) return fail_png(s, error);
  }
  if (d->indexed) {
    if (!expand_palette(d, from, row)) return false;
  } else if (d->wide) {
    // Host-endian 16-bit RGBA; the alpha sample is dropped.
    for (int x = 0; x < s->width; ++x, from += 8) {
      uint16_t rgba[4];
      std::memcpy(rgba, from, sizeof rgba);
      row[x] = rgb_pixel{rgba[0], rgba[1], rgba[2]};
    }
  } else {
    widen_rgb_bytes_row(from, row, static_cast<size_t>(s->width));
  }
  return !last || check_the_end(d);
}

// The end was checked with the last row; another PNG may follow, as
// ffmpeg's image2pipe writes them.
bool next_image(pm_stream* s, bool* another) {
  end_decoder(s);
  *another = stream_fill(s, 1) > 0;
  return !s->failed;
}

}  // namespace

bool png_built_in() { return true; }

const image_reader png_reader = {"PNG",      begin,       read_row, reader_skip_by_reading,
                                 next_image, end_decoder, nullptr,  nullptr};

#else

namespace {

bool begin(pm_stream* s) {
  s->failure = pm_unsupported;
  return stream_failf(s, "%s: a PNG file, but this build has no PNG support (libspng was missing)",
                      s->name);
}
bool read_row(pm_stream*, rgb_pixel*) { return false; }
bool next_image(pm_stream*, bool*) { return false; }
void end(pm_stream*) {}

}  // namespace

bool png_built_in() { return false; }

const image_reader png_reader = {"PNG",      begin, read_row, reader_skip_by_reading,
                                 next_image, end,   nullptr,  nullptr};

#endif
