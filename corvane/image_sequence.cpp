// Streams that hold one image after another, as video tools write them:
// moving on to the next image, and skipping rows of the current one.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "char_class.h"
#include "codecs.h"
#include "corvane.h"
#include "report.h"
#include "stream.h"

namespace {

bool image_complete(const pm_stream* s) {
  return s->has_header && (s->width == 0 || s->rows_done == s->height);
}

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

}  // namespace

void pm_nextimage(pm_stream* s, int* eof) {
  if (s->is_output || !image_complete(s))
    pm_fail("%s: the next image was asked for before this one was read whole", s->name);
  // A JPEG or PNG file holds one picture.
  if (s->format == jpeg_format || s->format == png_format) {
    *eof = 1;
    return;
  }
  for (;;) {
    if (s->begin == s->end && stream_fill(s, 1) == 0) {
      *eof = 1;
      return;
    }
    if (!pm_is_space_char(s->buffer[s->begin])) break;
    ++s->begin;
  }
  s->has_header = false;
  *eof = 0;
}

bool pm_isregularfile(const pm_stream* s) { return s->seekable; }

const char* pm_formats() {
  if (jpeg_built_in() && png_built_in())
    return "reads PBM, PGM, PPM, JPEG, MPO and PNG; writes PPM and PNG";
  if (jpeg_built_in())
    return "reads PBM, PGM, PPM, JPEG and MPO; writes PPM (no PNG: libspng was missing)";
  if (png_built_in())
    return "reads PBM, PGM, PPM and PNG; writes PPM and PNG (no JPEG: libjpeg-turbo was missing)";
  return "reads PBM, PGM and PPM; writes PPM (no JPEG or PNG: their libraries were missing)";
}

const char* pm_streamname(const pm_stream* s) { return s->name; }

void ppm_skipppmrows(pm_stream* s, rgb_pixel* scratch, int width, unsigned maxval, int format,
                     int count) {
  if (count < 0 || count > s->height - s->rows_done)
    pm_fail("%s: cannot skip %d rows: only %d are left", s->name, count, s->height - s->rows_done);
  const size_t row_bytes = raw_row_bytes(s);
  if (s->seekable && row_bytes > 0 && width == s->width && format == s->format) {
    // The buffer holds end - begin bytes that the file position is ahead.
    uint64_t skip = static_cast<uint64_t>(row_bytes) * static_cast<unsigned>(count);
    const size_t buffered = s->end - s->begin;
    if (skip <= buffered) {
      s->begin += skip;
    } else {
      skip -= buffered;
      s->begin = s->end = pm_read_head;
      s->at_eof = false;
      if (::lseek(s->fd, static_cast<off_t>(skip), SEEK_CUR) < 0)
        pm_fail("cannot seek in %s: %s", s->name, std::strerror(errno));
    }
    s->rows_done += count;
    return;
  }
  for (int k = 0; k < count; ++k) ppm_readppmrow(s, scratch, width, maxval, format);
}
