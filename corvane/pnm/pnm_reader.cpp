// The PBM, PGM and PPM reader: its header and rows (pnm_header.cpp,
// pnm_rows.cpp), raw rows skipped by seeking, and streams of images one
// after another, as video tools write them.
#include <cstdint>

#include "files/image_reader.h"
#include "files/stream.h"
#include "pnm/char_class.h"
#include "pnm/pnm.h"

namespace {

// Bytes of one raw row, or 0 for a plain format. Header checks keep width
// below 2^31, so the product fits a size_t.
size_t raw_row_bytes(const pm_stream* s) {
  const size_t width = static_cast<size_t>(s->width);
  const size_t sample_bytes = s->maxval > 255 ? 2 : 1;
  switch (s->format) {
    case ppm_raw_format:
      return width * 3 * sample_bytes;
    case pgm_raw_format:
      return width * sample_bytes;
    case pbm_raw_format:
      return (width + 7) / 8;
    default:
      return 0;
  }
}

// Raw rows of a seekable stream are skipped by moving its position; they
// are not checked.
bool skip_rows(pm_stream* s, rgb_pixel* scratch, int count) {
  const size_t row_bytes = raw_row_bytes(s);
  if (!s->seekable || row_bytes == 0) return reader_skip_by_reading(s, scratch, count);
  const uint64_t skip = static_cast<uint64_t>(row_bytes) * static_cast<unsigned>(count);
  const size_t buffered = s->end - s->begin;
  if (skip <= buffered)
    s->begin += skip;
  else
    stream_seek(s, stream_tell(s) + skip);
  s->rows_done += count;
  return true;
}

// Images follow one another, with any whitespace between them.
bool next_image(pm_stream* s, bool* another) {
  for (;;) {
    if (s->begin == s->end && stream_fill(s, 1) == 0) {
      *another = false;
      return !s->failed;
    }
    if (!pm_is_space_char(s->buffer[s->begin])) break;
    ++s->begin;
  }
  *another = true;
  return true;
}

void end(pm_stream*) {}

}  // namespace

const image_reader pnm_reader = {"PNM", pnm_read_header,  pnm_read_row,       skip_rows, next_image,
                                 end,   pnm_reads_packed, pnm_read_packed_row};
