// The public writing calls: a PPM header and rows (the PNM writer), the
// PNG or JPEG encoder the stream was given, a program's sink, and text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/report_text.h"
#include "corvane.h"
#include "files/pixel_bytes.h"
#include "files/stream.h"
#include "jpeg/jpeg.h"
#include "mpo_and_exif/exif.h"
#include "png/png.h"
#include "pnm/pnm_writer.h"

namespace {

// Carries an output stream from its header through its rows, with the stream's encoding deciding
// at each step which writer gets the work. The format calls only record a choice, so they must
// come before the first header; ppm_writeheader then stores the picture's shape on the stream and
// starts the chosen writer. ppm_writerow checks each row against that shape and counts it in
// rows_done, which is also how a later header knows that the image before it is complete.
bool awaits_header(const pm_stream* s) { return s->is_output && !s->has_header; }

// A sink's frame: its header, and each row packed for it.
bool sink_begin(pm_stream* s) {
  // Starts empty so that a sink that fails without giving a reason still leaves a terminated
  // string to report.
  char why[pm_report_bytes] = "";
  if (!s->row_sink->begin_frame(s->row_state, s->width, s->height, why, sizeof why))
    return stream_failf(s, "%s", why);
  return true;
}

bool sink_row(pm_stream* s, const rgb_pixel* row) {
  const auto width = static_cast<size_t>(s->width);
  // The buffer is kept on the stream between rows and only grows: a 640-pixel row needs 1920
  // bytes, and later rows of that width or less reuse them. Its old contents are not needed, so it
  // is freed and allocated anew rather than resized.
  if (3 * width > s->memory_capacity) {
    std::free(s->memory);
    s->memory = static_cast<unsigned char*>(std::malloc(3 * width > 0 ? 3 * width : 1));
    // Zero after a failed allocation, so that the capacity never claims room that a null buffer
    // lacks.
    s->memory_capacity = s->memory != nullptr ? 3 * width : 0;
    if (s->memory == nullptr)
      return stream_fail_memory(s, "out of memory: cannot write %s", s->name);
  }
  pack_8_bit_pixels(row, s->memory, width);
  char why[pm_report_bytes] = "";
  if (!s->row_sink->write_row(s->row_state, s->memory, why, sizeof why))
    return stream_failf(s, "%s", why);
  return true;
}

}  // namespace

pm_status pm_writepng(pm_stream* s) {
  if (!awaits_header(s))
    return stream_misuse(s, "%s: not an output stream awaiting a header", s->name);
  s->encoding = image_encoding::png;
  return pm_ok;
}

pm_status pm_writejpeg(pm_stream* s, int quality) {
  if (!awaits_header(s))
    return stream_misuse(s, "%s: not an output stream awaiting a header", s->name);
  // Checked before anything is stored, so a refused quality leaves the stream's encoding as it
  // was.
  if (quality < 1 || quality > 100)
    return stream_misuse(s, "JPEG quality %d is outside 1..100", quality);
  s->encoding = image_encoding::jpeg;
  s->jpeg_quality = quality;
  return pm_ok;
}

pm_status pm_writetext(pm_stream* s, const char* text) {
  if (!s->is_output) return stream_misuse(s, "%s: not an output stream", s->name);
  if (!stream_append(s, text, std::strlen(text))) return stream_status(s);
  return pm_ok;
}

pm_status ppm_writeheader(pm_stream* s, int width, int height, unsigned maxval, bool plain) {
  // A stream may carry one image after another, each begun once the one
  // before is complete.
  const bool previous_complete = s->width == 0 || s->rows_done == s->height;
  if (!s->is_output || (s->has_header && !previous_complete))
    return stream_misuse(s, "%s: not an output stream awaiting a header", s->name);
  if ((s->encoding == image_encoding::png || s->encoding == image_encoding::jpeg) && s->has_header)
    return stream_misuse(s, "%s: a %s holds one picture: write a stream of frames as PPM", s->name,
                         s->encoding == image_encoding::png ? "PNG" : "JPEG");
  if (width < 0 || height < 0)
    return stream_misuse(s, "cannot write an image of %d by %d pixels", width, height);
  if (maxval == 0 || maxval > pm_max_maxval)
    return stream_misuse(s, "cannot write maxval %u: it is out of range 1..65535", maxval);
  if (s->encoding == image_encoding::sink && maxval != 255)
    return stream_misuse(s, "%s takes 8-bit rows, not maxval %u", s->name, maxval);
  if (s->failed) return stream_status(s);
  // The fields are set before any writer begins, because the writers are handed only the stream.
  s->has_header = true;
  s->format = plain ? ppm_plain_format : ppm_raw_format;
  s->plain = plain;
  s->width = width;
  s->height = height;
  s->maxval = maxval;
  s->rows_done = 0;
  if (s->encoding == image_encoding::sink) return sink_begin(s) ? pm_ok : stream_status(s);
  if (s->encoding != image_encoding::ppm) {
    if (s->exif != nullptr) {
      s->exif_size =
          exif_edit(s->exif, s->exif_size, {s->exif_oriented, s->drop_gps, width, height});
      // A size of 0 drops the EXIF with a warning, and the picture is still written.
      if (s->exif_size == 0) {
        std::free(s->exif);
        s->exif = nullptr;
        pm_warn(s->context, "%s: the EXIF to carry over is damaged, so none is written", s->name);
      }
    }
    if (!(s->encoding == image_encoding::png ? png_begin_writing(s) : jpeg_begin_writing(s)))
      return stream_status(s);
    return pm_ok;
  }
  if (!pnm_write_header(s)) return stream_status(s);
  return pm_ok;
}

pm_status ppm_writerow(pm_stream* s, const rgb_pixel* row, int width) {
  if (!s->has_header || !s->is_output || width != s->width)
    return stream_misuse(s, "%s: a row was given that its header does not have", s->name);
  if (s->rows_done >= s->height)
    return stream_misuse(s, "%s: all %d rows were already written", s->name, s->height);
  if (s->failed) return stream_status(s);
  bool written;
  if (s->encoding == image_encoding::ppm) {
    written = pnm_write_row(s, row);
  } else {
    // These writers get a row only after its largest sample is checked: with maxval 255, a sample
    // of 256 fails the whole row before any of it is passed on.
    const uint32_t largest = largest_sample(row, static_cast<size_t>(width));
    written = largest > s->maxval                   ? stream_fail_above_maxval(s, largest)
              : s->encoding == image_encoding::png  ? png_write_row(s, row)
              : s->encoding == image_encoding::jpeg ? jpeg_write_row(s, row)
                                                    : sink_row(s, row);
  }
  if (!written) return stream_status(s);
  // Counted only once written, so a failed row never helps complete the image.
  ++s->rows_done;
  return pm_ok;
}
