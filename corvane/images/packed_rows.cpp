// Packed rows: 8-bit samples, three bytes a pixel. A raw 8-bit PPM is read
// and written in that form as it stands; every other form goes through the
// pixel rows of its reader or writer and one row of pixels the stream keeps.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "context/report_text.h"
#include "corvane.h"
#include "files/descriptor_io.h"
#include "files/image_reader.h"
#include "files/pixel_bytes.h"
#include "files/stream.h"
#include "pnm/pnm.h"

namespace {

// nullptr when there is no memory for it (recorded in the stream).
rgb_pixel* packing_row_of(pm_stream* s, int width) {
  const auto count = static_cast<size_t>(width);
  if (count > s->packing_capacity) {
    std::free(s->packing_row);
    s->packing_capacity = 0;
    // At most INT_MAX pixels of 12 bytes: no overflow in size_t.
    s->packing_row = static_cast<rgb_pixel*>(std::malloc(count * sizeof(rgb_pixel)));
    if (s->packing_row == nullptr) {
      stream_fail_memory(s, "out of memory: cannot allocate a row of %d pixels", width);
      return nullptr;
    }
    s->packing_capacity = count;
  }
  return s->packing_row;
}

// The next row, packed; false after a failure, which the stream recorded.
bool read_packed(pm_stream* s, unsigned char* row, int width) {
  if (s->reader->packs_rows != nullptr && s->reader->packs_rows(s))
    return s->reader->read_packed_row(s, row);
  rgb_pixel* pixels = packing_row_of(s, width);
  if (pixels == nullptr || !s->reader->read_row(s, pixels)) return false;
  // The reader delivers no sample above maxval, so each fits a byte.
  pack_8_bit_pixels(pixels, row, static_cast<size_t>(width));
  return true;
}

uint32_t largest_byte(const unsigned char* bytes, size_t count) {
  unsigned char largest = 0;
  for (size_t i = 0; i < count; ++i) largest = bytes[i] > largest ? bytes[i] : largest;
  return largest;
}

}  // namespace

pm_status ppm_readpackedrow(pm_stream* s, unsigned char* row, int width) {
  if (s->is_output || !s->has_header || width != s->width || s->maxval > 255 ||
      s->rows_done >= s->height)
    return stream_misuse(s, "%s: a packed row was asked for that its header does not have",
                         s->name);
  if (s->failed || !read_packed(s, row, width)) return stream_status(s);
  ++s->rows_done;
  return pm_ok;
}

pm_status ppm_lendpackedrow(pm_stream* s, unsigned char* room, int width,
                            const unsigned char** row) {
  *row = room;
  if (!ppm_lendsrows(s)) return ppm_readpackedrow(s, room, width);
  if (!s->has_header || width != s->width || s->rows_done >= s->height)
    return stream_misuse(s, "%s: a packed row was asked for that its header does not have",
                         s->name);
  if (s->failed) return stream_status(s);
  *row = s->row_source->lend_row(s->row_state);
  ++s->rows_done;
  return pm_ok;
}

bool ppm_lendsrows(const pm_stream* s) {
  return s->row_source != nullptr && s->row_source->lend_row != nullptr && !s->is_output;
}

pm_status ppm_writepackedrow(pm_stream* s, const unsigned char* row, int width) {
  if (!s->has_header || !s->is_output || width != s->width || s->maxval > 255)
    return stream_misuse(s, "%s: a packed row was given that its header does not have", s->name);
  if (s->encoding == image_encoding::sink) {
    if (s->rows_done >= s->height)
      return stream_misuse(s, "%s: all %d rows were already written", s->name, s->height);
    char why[pm_report_bytes] = "";
    if (s->failed) return stream_status(s);
    if (!s->row_sink->write_row(s->row_state, row, why, sizeof why)) {
      stream_failf(s, "%s", why);
      return stream_status(s);
    }
    ++s->rows_done;
    return pm_ok;
  }
  if (s->encoding != image_encoding::ppm || s->plain) {
    rgb_pixel* pixels = packing_row_of(s, width);
    if (pixels == nullptr) return stream_status(s);
    widen_rgb_bytes_row(row, pixels, static_cast<size_t>(width));
    return ppm_writerow(s, pixels, width);
  }
  if (s->rows_done >= s->height)
    return stream_misuse(s, "%s: all %d rows were already written", s->name, s->height);
  if (s->failed) return stream_status(s);
  const size_t total = 3 * static_cast<size_t>(width);
  // A row is committed only once its samples are known to be in range.
  if (s->maxval < 255) {
    const uint32_t largest = largest_byte(row, total);
    if (largest > s->maxval) {
      stream_failf(s, "%s: cannot write sample value %u in row %d: it exceeds maxval %u", s->name,
                   largest, s->rows_done + 1, s->maxval);
      return stream_status(s);
    }
  }
  if (!stream_append(s, row, total)) return stream_status(s);
  ++s->rows_done;
  return pm_ok;
}

bool ppm_canreadrowsat(const pm_stream* s) {
  return !s->is_output && s->has_header && s->maxval <= 255 && s->seekable &&
         s->spool.entry == nullptr && s->reader == &pnm_reader &&
         (s->format == ppm_raw_format || s->format == pgm_raw_format);
}

bool ppm_readpackedrowsat(const pm_stream* s, int first, int count, unsigned char* rows) {
  if (!ppm_canreadrowsat(s) || first < 0 || count < 0 || count > s->height - first) return false;
  const size_t width = static_cast<size_t>(s->width);
  const size_t file_row = s->format == ppm_raw_format ? 3 * width : width;
  const size_t length = file_row * static_cast<size_t>(count);
  // A grey row is read into the end of its packed room and widened forward,
  // which never writes over a sample not yet widened.
  unsigned char* to = rows + (3 * width * static_cast<size_t>(count) - length);
  // The stream's next row is rows_done; the rows before it lie behind.
  const uint64_t at = stream_tell(s) + file_row * static_cast<uint64_t>(first) -
                      file_row * static_cast<uint64_t>(s->rows_done);
  for (size_t done = 0; done < length;) {
    const ssize_t n = descriptor_read_at(s->fd, to + done, length - done, at + done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  if (s->maxval < 255 && largest_byte(to, length) > s->maxval) return false;
  if (s->format == pgm_raw_format)
    for (size_t i = 0; i < width * static_cast<size_t>(count); ++i) {
      const unsigned char grey = to[i];
      rows[3 * i] = rows[3 * i + 1] = rows[3 * i + 2] = grey;
    }
  return true;
}

void pm_widenpackedrow(const unsigned char* packed, rgb_pixel* row, int width) {
  widen_rgb_bytes_row(packed, row, width > 0 ? static_cast<size_t>(width) : 0);
}
