/*
 * Two switches in sequence sort format codes: the first folds plain and raw forms into one code,
 * and the second maps that code to a family.
 */
#include "format_family.h"

#include "corvane.h"

int format_family_of(int format_code) {
  switch (format_code) {
    case pbm_plain_format:
    case pbm_raw_format:
      return pbm_plain_format;
    case pgm_plain_format:
    case pgm_raw_format:
      return pgm_plain_format;
    case ppm_plain_format:
    case ppm_raw_format:
      return ppm_plain_format;
    default:
      return -1;
  }
}

pair_family pair_family_of(int format_code) {
  switch (format_family_of(format_code)) {
    case pbm_plain_format:
      return pair_family::bitmap;
    case pgm_plain_format:
      return pair_family::graymap;
    case ppm_plain_format:
      return pair_family::pixmap;
    default:
      // The folded code is -1 here, so the original one decides: heif_format gives camera, an
      // unlisted code other.
      return format_code == jpeg_format || format_code == png_format || format_code == heif_format
                 ? pair_family::camera
                 : pair_family::other;
  }
}
