// Packed rows: 8-bit samples, three bytes a pixel. A raw 8-bit PPM is read
// and written in that form as it stands; every other form goes through the
// pixel rows of its reader or writer and one row of pixels the stream keeps.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "pnm.h"
#include "reader.h"
#include "stream.h"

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
      stream_failf(s, "out of memory: cannot allocate a row of %d pixels", width);
      return nullptr;
    }
    s->packing_capacity = count;
  }
  return s->packing_row;
}

// The next row, packed; false after a failure, which the stream recorded.
bool read_packed(pm_stream* s, unsigned char* row, int width) {
  if (s->reader == &pnm_reader && pnm_reads_packed(s)) return pnm_read_packed_row(s, row);
  rgb_pixel* pixels = packing_row_of(s, width);
  if (pixels == nullptr || !s->reader->read_row(s, pixels)) return false;
  // The reader delivers no sample above maxval, so each fits a byte.
  for (int i = 0; i < width; ++i) {
    row[3 * i] = static_cast<unsigned char>(pixels[i].r);
    row[3 * i + 1] = static_cast<unsigned char>(pixels[i].g);
    row[3 * i + 2] = static_cast<unsigned char>(pixels[i].b);
  }
  return true;
}

uint32_t largest_byte(const unsigned char* bytes, size_t count) {
  unsigned char largest = 0;
  for (size_t i = 0; i < count; ++i) largest = bytes[i] > largest ? bytes[i] : largest;
  return largest;
}

}  // namespace

void ppm_readpackedrow(pm_stream* s, unsigned char* row, int width, unsigned maxval, int format) {
  if (s->is_output || !s->has_header || width != s->width || maxval != s->maxval ||
      format != s->format || maxval > 255)
    pm_errorf("%s: a packed row was asked for with arguments that do not match its header",
              s->name);
  if (s->rows_done >= s->height) pm_errorf("%s: all %d rows were already read", s->name, s->height);
  if (!read_packed(s, row, width)) stream_raise(s);
  ++s->rows_done;
}

bool ppm_tryreadpackedrow(pm_stream* s, unsigned char* row, int width, unsigned maxval,
                          int format) {
  if (s->is_output || !s->has_header || width != s->width || maxval != s->maxval ||
      format != s->format || maxval > 255 || s->rows_done >= s->height)
    return stream_failf(s, "%s: a packed row was asked for that its header does not have", s->name);
  if (!read_packed(s, row, width)) return false;
  ++s->rows_done;
  return true;
}

void ppm_writepackedrow(pm_stream* s, const unsigned char* row, int width, unsigned maxval) {
  if (!s->has_header || !s->is_output || width != s->width || maxval != s->maxval || maxval > 255)
    pm_errorf("%s: a packed row was given with arguments that do not match its header", s->name);
  if (s->encoding != image_encoding::ppm || s->plain) {
    rgb_pixel* pixels = packing_row_of(s, width);
    if (pixels == nullptr) stream_raise(s);
    for (int i = 0; i < width; ++i)
      pixels[i] = rgb_pixel{row[3 * i], row[3 * i + 1], row[3 * i + 2]};
    ppm_writeppmrow(s, pixels, width, maxval, s->plain ? 1 : 0);
    return;
  }
  if (s->rows_done >= s->height)
    pm_errorf("%s: all %d rows were already written", s->name, s->height);
  const size_t total = 3 * static_cast<size_t>(width);
  // A row is committed only once its samples are known to be in range.
  if (maxval < 255) {
    const uint32_t largest = largest_byte(row, total);
    if (largest > maxval) {
      stream_failf(s, "%s: cannot write sample value %u in row %d: it exceeds maxval %u", s->name,
                   largest, s->rows_done + 1, maxval);
      stream_raise(s);
    }
  }
  if (!stream_append(s, row, total)) stream_raise(s);
  ++s->rows_done;
}
