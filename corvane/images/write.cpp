// The public writing calls: a PPM header and rows (the PNM writer), or the
// PNG or JPEG encoder the stream was given, and text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "files/pixel_bytes.h"
#include "files/stream.h"
#include "jpeg/jpeg.h"
#include "mpo_and_exif/exif.h"
#include "png/png.h"
#include "pnm/pnm_writer.h"
#include "reports/report.h"

// Only the choice is stored; the encoder starts in ppm_writeppminit. That is why the call must
// come before the header, and why a later pm_writejpeg before it would replace the choice.
void pm_writepng(pm_stream* s) {
  if (!s->is_output || s->has_header)
    pm_errorf("%s: not an output stream awaiting a header", s->name);
  s->encoding = image_encoding::png;
}

void pm_writejpeg(pm_stream* s, int quality) {
  if (!s->is_output || s->has_header)
    pm_errorf("%s: not an output stream awaiting a header", s->name);
  if (quality < 1 || quality > 100) pm_errorf("JPEG quality %d is outside 1..100", quality);
  s->encoding = image_encoding::jpeg;
  s->jpeg_quality = quality;
}

void pm_writetext(pm_stream* s, const char* text) {
  if (!s->is_output) pm_errorf("%s: not an output stream", s->name);
  // The text joins the same buffer as headers and raw rows, so it comes out in the order of the
  // calls; its terminating null is not written.
  if (!stream_append(s, text, std::strlen(text))) stream_raise(s);
}

void ppm_writeppminit(pm_stream* s, int width, int height, unsigned maxval, int force_plain) {
  // A stream may carry one image after another, each begun once the one
  // before is complete.
  const bool previous_complete = s->width == 0 || s->rows_done == s->height;
  // On a new stream has_header is false and the test of the previous image does not count. Later,
  // a 640x480 image with 479 rows written still blocks the next header.
  if (!s->is_output || (s->has_header && !previous_complete))
    pm_errorf("%s: not an output stream awaiting a header", s->name);
  if (s->encoding != image_encoding::ppm && s->has_header)
    pm_errorf("%s: a %s holds one picture: write a stream of frames as PPM", s->name,
              s->encoding == image_encoding::png ? "PNG" : "JPEG");
  if (width < 0 || height < 0) pm_errorf("cannot write an image of %d by %d pixels", width, height);
  if (maxval == 0 || maxval > pm_max_maxval)
    pm_errorf("cannot write maxval %u: it is out of range 1..65535", maxval);
  // The fields are filled in before any header is written, because the writers called below are
  // handed only the stream. Setting rows_done to 0 starts the count again for a further image.
  s->has_header = true;
  s->format = force_plain != 0 ? ppm_plain_format : ppm_raw_format;
  s->plain = force_plain != 0;
  s->width = width;
  s->height = height;
  s->maxval = maxval;
  s->rows_done = 0;
  if (s->encoding != image_encoding::ppm) {
    if (s->exif != nullptr) {
      // exif_edit returns the new size, and 0 means the block could not be used. It is then
      // dropped with a warning and the picture is still written, only without EXIF.
      s->exif_size =
          exif_edit(s->exif, s->exif_size, {s->exif_oriented, s->drop_gps, width, height});
      if (s->exif_size == 0) {
        std::free(s->exif);
        s->exif = nullptr;
        pm_warningf("%s: the EXIF to carry over is damaged, so none is written", s->name);
      }
    }
    if (!(s->encoding == image_encoding::png ? png_begin_writing(s) : jpeg_begin_writing(s)))
      stream_raise(s);
    return;
  }
  if (!pnm_write_header(s)) stream_raise(s);
}

void ppm_writeppmrow(pm_stream* s, const rgb_pixel* row, int width, unsigned maxval,
                     int force_plain) {
  // force_plain is reduced to a bool before the comparison, so a header written with 1 accepts
  // rows given with 2.
  if (!s->has_header || !s->is_output || width != s->width || maxval != s->maxval ||
      (force_plain != 0) != s->plain)
    pm_errorf("%s: a row was given with arguments that do not match its header", s->name);
  if (s->rows_done >= s->height)
    pm_errorf("%s: all %d rows were already written", s->name, s->height);
  bool written;
  if (s->encoding == image_encoding::ppm) {
    written = pnm_write_row(s, row);
  } else {
    // The whole row is checked before an encoder sees it: with maxval 255, one sample of 300 fails
    // the row and none of it is encoded.
    const uint32_t largest = largest_sample(row, static_cast<size_t>(width));
    written = largest > maxval                     ? stream_fail_above_maxval(s, largest)
              : s->encoding == image_encoding::png ? png_write_row(s, row)
                                                   : jpeg_write_row(s, row);
  }
  if (!written) stream_raise(s);
  // This also counts the rows that ppm_writepackedrow passes on for plain PPM, PNG and JPEG, which
  // is why that function returns without counting them itself.
  ++s->rows_done;
}
