// The public reading calls: each image's reader is chosen from its first
// bytes, its failures are reported here, at the edge.
#include <cstring>

#include "corvane.h"
#include "files/image_reader.h"
#include "files/memory_limit.h"
#include "files/stream.h"
#include "heif/heif.h"
#include "jpeg/jpeg.h"
#include "png/png.h"
#include "pnm/pnm.h"
#include "reports/report.h"

namespace {

bool image_complete(const pm_stream* s) {
  return s->has_header && (s->width == 0 || s->rows_done == s->height);
}

// JPEG, PNG and HEIF by their signatures; anything else is left to the
// PNM reader, which names what it finds.
const image_reader* reader_for(pm_stream* s) {
  constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const size_t available = stream_fill(s, sizeof png_signature);
  const unsigned char* p = s->buffer + s->begin;
  if (available >= 2 && p[0] == 0xff && p[1] == 0xd8) return &jpeg_reader;
  if (available >= 2 && p[0] == 0x89 && p[1] == 'P') {
    if (available < sizeof png_signature ||
        std::memcmp(p, png_signature, sizeof png_signature) != 0) {
      stream_failf(s, "%s: bad PNG: damaged signature", s->name);
      return nullptr;
    }
    return &png_reader;
  }
  if (starts_as_heif(s)) return &heif_reader;
  return &pnm_reader;
}

}  // namespace

void ppm_readppminit(pm_stream* s, int* width, int* height, unsigned* maxval, int* format) {
  if (s->is_output || s->has_header) pm_errorf("%s: the header was already read", s->name);
  const image_reader* reader = reader_for(s);
  if (reader == nullptr) stream_raise(s);
  s->reader = reader;
  s->codec_end = reader->end;
  if (!reader->begin(s)) stream_raise(s);
  s->has_header = true;
  s->rows_done = 0;
  *width = s->width;
  *height = s->height;
  *maxval = s->maxval;
  *format = s->format;
}

void ppm_readppmrow(pm_stream* s, rgb_pixel* row, int width, unsigned maxval, int format) {
  if (s->is_output || !s->has_header || width != s->width || maxval != s->maxval ||
      format != s->format)
    pm_errorf("%s: a row was asked for with arguments that do not match its header", s->name);
  if (s->rows_done >= s->height) pm_errorf("%s: all %d rows were already read", s->name, s->height);
  if (!s->reader->read_row(s, row)) stream_raise(s);
  ++s->rows_done;
}

bool ppm_tryreadppmrow(pm_stream* s, rgb_pixel* row, int width, unsigned maxval, int format) {
  if (s->is_output || !s->has_header || width != s->width || maxval != s->maxval ||
      format != s->format || s->rows_done >= s->height)
    return stream_failf(s, "%s: a row was asked for that its header does not have", s->name);
  if (!s->reader->read_row(s, row)) return false;
  ++s->rows_done;
  return true;
}

void pm_reportfailure(const pm_stream* s) { stream_raise(s); }

void ppm_skipppmrows(pm_stream* s, rgb_pixel* scratch, int width, unsigned maxval, int format,
                     int count) {
  if (s->is_output || !s->has_header || width != s->width || maxval != s->maxval ||
      format != s->format)
    pm_errorf("%s: rows were skipped with arguments that do not match its header", s->name);
  if (count < 0 || count > s->height - s->rows_done)
    pm_errorf("%s: cannot skip %d rows: only %d are left", s->name, count,
              s->height - s->rows_done);
  if (!s->reader->skip_rows(s, scratch, count)) stream_raise(s);
}

void pm_nextimage(pm_stream* s, int* eof) {
  if (s->is_output || !image_complete(s))
    pm_errorf("%s: the next image was asked for before this one was read whole", s->name);
  bool another = false;
  if (!s->reader->next_image(s, &another)) stream_raise(s);
  if (s->codec_end != nullptr) s->codec_end(s);
  s->codec_end = nullptr;
  pm_give_back_picture_memory(s);
  s->has_header = false;
  *eof = another ? 0 : 1;
}

const char* pm_streamname(const pm_stream* s) { return s->name; }

bool pm_isregularfile(const pm_stream* s) { return s->seekable; }

const char* pm_formatname(int format) {
  switch (format) {
    case pbm_plain_format:
      return "plain PBM";
    case pgm_plain_format:
      return "plain PGM";
    case ppm_plain_format:
      return "plain PPM";
    case pbm_raw_format:
      return "raw PBM";
    case pgm_raw_format:
      return "raw PGM";
    case ppm_raw_format:
      return "raw PPM";
    case jpeg_format:
      return "JPEG";
    case png_format:
      return "PNG";
    case heif_format:
      return "HEIF";
    default:
      return "unknown format";
  }
}

const char* pm_formats() {
  if (jpeg_built_in() && png_built_in() && heif_built_in())
    return "reads PBM, PGM, PPM, JPEG, MPO, LIF, JPS, PNG and HEIF; writes PPM, PNG and JPEG";
  if (jpeg_built_in() && png_built_in())
    return "reads PBM, PGM, PPM, JPEG, MPO, LIF, JPS and PNG; writes PPM, PNG and JPEG (no "
           "HEIF: libheif was missing)";
  if (jpeg_built_in())
    return "reads PBM, PGM, PPM, JPEG, MPO, LIF and JPS; writes PPM and JPEG (no PNG: libspng was "
           "missing)";
  if (png_built_in())
    return "reads PBM, PGM, PPM and PNG; writes PPM and PNG (no JPEG: libjpeg-turbo was missing)";
  return "reads PBM, PGM and PPM; writes PPM (no JPEG or PNG: their libraries were missing)";
}
