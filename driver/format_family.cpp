/*
 * Folds the plain and raw codes of a PNM format into one value through shared case labels.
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
