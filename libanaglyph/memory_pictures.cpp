#include "memory_pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Where a picture's bytes are read from: its header, then its rows.
struct picture_reader {
  anaglyph_picture picture;
  char header[64];
  size_t header_size;
  size_t sample_bytes;  // 1 or 2
  size_t row_bytes;     // of the file's rows
  uint64_t position = 0;
};

// The file's bytes from position, as many as fit in length.
size_t file_bytes(picture_reader* r, unsigned char* to, size_t length) {
  size_t given = 0;
  if (r->position < r->header_size) {
    const size_t n = std::min(length, static_cast<size_t>(r->header_size - r->position));
    std::memcpy(to, r->header + r->position, n);
    r->position += n;
    given += n;
  }
  const uint64_t body = r->position - r->header_size;
  const uint64_t total =
      static_cast<uint64_t>(r->row_bytes) * static_cast<uint64_t>(r->picture.height);
  uint64_t at = body;
  while (given < length && at < total) {
    const size_t row = static_cast<size_t>(at / r->row_bytes);
    const size_t in_row = static_cast<size_t>(at % r->row_bytes);
    const size_t n = std::min(length - given, r->row_bytes - in_row);
    const auto* source =
        static_cast<const unsigned char*>(r->picture.pixels) + row * r->picture.stride + in_row;
    if (r->sample_bytes == 1) {
      std::memcpy(to + given, source, n);
    } else {
      // Big endian, as PNM has it: the high byte of a sample first.
      for (size_t i = 0; i < n; ++i) {
        const size_t byte = in_row + i;
        uint16_t sample = 0;
        std::memcpy(&sample, source - in_row + (byte & ~size_t{1}), 2);
        to[given + i] = static_cast<unsigned char>(byte % 2 == 0 ? sample >> 8 : sample & 0xff);
      }
    }
    given += n;
    at += n;
  }
  r->position = r->header_size + at;
  return given;
}

ssize_t read_picture(void* state, unsigned char* to, size_t length, char*, size_t) {
  return static_cast<ssize_t>(file_bytes(static_cast<picture_reader*>(state), to, length));
}

void close_picture(void* state) { delete static_cast<picture_reader*>(state); }

constexpr pm_bytesource picture_bytes = {read_picture, close_picture};

}  // namespace

pm_status check_picture(pm_context* ctx, const anaglyph_picture& p, const char* name) {
  if (p.width <= 0 || p.height <= 0 || p.pixels == nullptr)
    return pm_fail(ctx, pm_misuse, "%s: a picture needs a width, a height and its pixels", name);
  if (p.channels != 1 && p.channels != 3)
    return pm_fail(ctx, pm_misuse, "%s: a picture has 1 channel (grey) or 3 (RGB), not %d", name,
                   p.channels);
  if (p.maxval < 1 || p.maxval > 65535)
    return pm_fail(ctx, pm_misuse, "%s: a picture's maxval is from 1 to 65535, not %u", name,
                   p.maxval);
  const size_t sample = p.maxval > 255 ? 2 : 1;
  // The row's bytes, checked before they are multiplied.
  if (static_cast<size_t>(p.width) > SIZE_MAX / 3 / sample ||
      p.stride < static_cast<size_t>(p.width) * static_cast<size_t>(p.channels) * sample ||
      (sample == 2 && p.stride % 2 != 0))
    return pm_fail(ctx, pm_misuse, "%s: its rows are %zu bytes apart, fewer than a row holds", name,
                   p.stride);
  return pm_ok;
}

pm_status open_picture_stream(pm_context* ctx, const anaglyph_picture& p, const char* name,
                              pm_stream** stream) {
  auto* r = new (std::nothrow) picture_reader{};
  if (r == nullptr) return pm_fail(ctx, pm_no_memory, "out of memory: cannot read %s", name);
  r->picture = p;
  r->sample_bytes = p.maxval > 255 ? 2 : 1;
  r->row_bytes = static_cast<size_t>(p.width) * static_cast<size_t>(p.channels) * r->sample_bytes;
  r->header_size =
      static_cast<size_t>(std::snprintf(r->header, sizeof r->header, "P%c\n%d %d\n%u\n",
                                        p.channels == 3 ? '6' : '5', p.width, p.height, p.maxval));
  return pm_openbytesource(ctx, name, &picture_bytes, r, stream);
}

pm_status ppm_bytes_to_picture(pm_context* ctx, unsigned char* bytes, size_t size,
                               anaglyph_picture* picture) {
  int width = 0, height = 0, header = 0;
  unsigned maxval = 0;
  // The run's own writer wrote it: "P6\nW H\nMAXVAL\n".
  if (size < 8 ||
      std::sscanf(reinterpret_cast<const char*>(bytes), "P6\n%d %d\n%u\n%n", &width, &height,
                  &maxval, &header) != 3 ||
      header == 0 || width < 0 || height < 0 || maxval == 0) {
    std::free(bytes);
    return pm_fail(ctx, pm_bad_input, "the run wrote no PPM picture");
  }
  const size_t sample = maxval > 255 ? 2 : 1;
  const size_t row = static_cast<size_t>(width) * 3 * sample;
  if (row != 0 && (size - static_cast<size_t>(header)) / row < static_cast<size_t>(height)) {
    std::free(bytes);
    return pm_fail(ctx, pm_bad_input, "the run's picture is cut short");
  }
  // The pixels are the bytes after the header, moved to the start so that
  // the block is freed as it was allocated.
  std::memmove(bytes, bytes + header, row * static_cast<size_t>(height));
  if (sample == 2)
    for (size_t i = 0; i + 1 < row * static_cast<size_t>(height); i += 2) {
      const uint16_t value = static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]);
      std::memcpy(bytes + i, &value, 2);
    }
  *picture = {width, height, 3, maxval, row, bytes};
  return pm_ok;
}
