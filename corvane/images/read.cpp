// The public reading calls: each image's reader is chosen from its first
// bytes; what it records of a failure becomes the call's status.
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvane.h"
#include "files/image_reader.h"
#include "files/memory_limit.h"
#include "files/row_source.h"
#include "files/stream.h"
#include "heif/heif.h"
#include "jpeg/jpeg.h"
#include "png/png.h"
#include "pnm/pnm.h"

namespace {

// A picture of width 0 counts as complete whatever its height, so a 0 by 5 image can be left with
// rows_done still 0. A picture of height 0 is complete as soon as its header is read.
bool image_complete(const pm_stream* s) {
  return s->has_header && (s->width == 0 || s->rows_done == s->height);
}

// JPEG, PNG and HEIF by their signatures, a program's rows by its source;
// anything else is left to the PNM reader, which names what it finds.
const image_reader* reader_for(pm_stream* s) {
  if (s->row_source != nullptr) return &row_source_reader;
  constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Fewer than 8 bytes may be available in a short input, so each test below checks the count
  // before it looks at a byte.
  const size_t available = stream_fill(s, sizeof png_signature);
  const unsigned char* p = s->buffer + s->begin;
  if (available >= 2 && p[0] == 0xff && p[1] == 0xd8) return &jpeg_reader;
  // Two bytes are enough to settle on PNG. A file whose "\r\n" was turned into "\n" still starts
  // with 0x89 'P', fails the full comparison and is reported as a damaged PNG instead of reaching
  // the PNM reader.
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

// The reader's read_row is not told the width, so the comparison with s->width is what ties the
// caller's row to the picture's size.
bool row_fits(const pm_stream* s, int width) {
  return !s->is_output && s->has_header && width == s->width && s->rows_done < s->height;
}

}  // namespace

void pm_reducejpeg(pm_stream* s, int denominator) {
  // Any other value means full size: 3 becomes 1, not 2 or 4.
  s->reduction = denominator == 2 || denominator == 4 || denominator == 8 ? denominator : 1;
}

pm_status ppm_readheader(pm_stream* s, pm_header* header) {
  if (s->is_output || s->has_header)
    return stream_misuse(s, "%s: the header was already read", s->name);
  if (s->failed) return stream_status(s);
  const image_reader* reader = reader_for(s);
  if (reader == nullptr) return stream_status(s);
  s->reader = reader;
  // Recorded before begin runs, so that it is already in the stream if begin fails halfway.
  s->codec_end = reader->end;
  if (!reader->begin(s)) return stream_status(s);
  // Set only after begin succeeds. Until then the row calls are refused as misuse, and the
  // caller's header is left untouched.
  s->has_header = true;
  s->rows_done = 0;
  *header = {s->width, s->height, s->maxval, s->format};
  return pm_ok;
}

pm_status ppm_readrow(pm_stream* s, rgb_pixel* row, int width) {
  if (!row_fits(s, width))
    return stream_misuse(s, "%s: a row was asked for that its header does not have", s->name);
  // After a recorded failure the reader is not called again; the same failure's status is
  // returned.
  if (s->failed || !s->reader->read_row(s, row)) return stream_status(s);
  ++s->rows_done;
  return pm_ok;
}

pm_status ppm_skiprows(pm_stream* s, int count) {
  if (s->is_output || !s->has_header)
    return stream_misuse(s, "%s: rows were skipped before its header", s->name);
  // Comparing with the rows left avoids adding to count, which could overflow. With height 10 and
  // rows_done 7, a count of 4 exceeds the 3 left and is refused.
  if (count < 0 || count > s->height - s->rows_done)
    return stream_misuse(s, "%s: cannot skip %d rows: only %d are left", s->name, count,
                         s->height - s->rows_done);
  if (count == 0) return pm_ok;
  // Scratch for the rows read to be skipped: one of the picture's.
  const auto width = static_cast<size_t>(s->width);
  if (width > s->packing_capacity) {
    std::free(s->packing_row);
    // The capacity goes to 0 together with the freed row. If malloc then fails, a later call sees
    // no room and allocates again instead of using a null row. The packed-row calls share this
    // same row and capacity.
    s->packing_capacity = 0;
    s->packing_row = static_cast<rgb_pixel*>(std::malloc(width * sizeof(rgb_pixel)));
    if (s->packing_row == nullptr) {
      stream_fail_memory(s, "out of memory: cannot allocate a row of %d pixels", s->width);
      return stream_status(s);
    }
    s->packing_capacity = width;
  }
  // rows_done is not advanced here, unlike in ppm_readrow.
  if (s->failed || !s->reader->skip_rows(s, s->packing_row, count)) return stream_status(s);
  return pm_ok;
}

// On every failing path another stays false.
pm_status ppm_nextimage(pm_stream* s, bool* another) {
  *another = false;
  if (s->is_output || !image_complete(s))
    return stream_misuse(s, "%s: the next image was asked for before this one was read whole",
                         s->name);
  if (s->failed || !s->reader->next_image(s, another)) return stream_status(s);
  if (s->codec_end != nullptr) s->codec_end(s);
  // Cleared so that the ended codec is not ended a second time; the next ppm_readheader records
  // the new reader's own.
  s->codec_end = nullptr;
  pm_give_back_picture_memory(s);
  // Lets ppm_readheader run again, since it refuses a stream that still has a header.
  s->has_header = false;
  return pm_ok;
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

namespace {

const char* picture_formats() {
  // The fullest set is tested first, because the shorter tests below hold for it too.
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

// Chosen by the build's macros. Each text opens with a semicolon because pm_formats appends it to
// the picture formats.
const char* wiggle_formats() {
#if defined(CORVANE_WITH_GIF) && defined(CORVANE_WITH_WEBP)
  return "; wiggles as GIF and WebP";
#elif defined(CORVANE_WITH_GIF)
  return "; wiggles as GIF (no WebP: libwebp was missing)";
#elif defined(CORVANE_WITH_WEBP)
  return "; wiggles as WebP (no GIF: giflib was missing)";
#else
  return "; no wiggles: giflib and libwebp were missing";
#endif
}

}  // namespace

const char* pm_formats() {
  // Built once, on the first call (thread-safe as any static's start).
  static const std::string formats = std::string(picture_formats()) + wiggle_formats();
  // The pointer stays valid between calls because the string is static; the caller must not free
  // it.
  return formats.c_str();
}
