#include "stereo_files/lif_index.h"

#include <cstdlib>

namespace {

// One picture has the other's shape: width to height alike within 1%.
bool same_shape(const jpeg_extent& a, const jpeg_extent& b) {
  const double left = static_cast<double>(a.width) * b.height;
  const double right = static_cast<double>(b.width) * a.height;
  return std::abs(left - right) <= 0.01 * left;
}

}  // namespace

stacked_pictures read_stacked_pictures(pm_stream* s) {
  stacked_pictures found;
  bool cut = false;
  if (!walk_jpeg(s, 0, &found.left, &cut)) {
    found.cut_short = cut;
    return found;
  }
  found.starts_as_jpeg = true;
  found.pictures = 1;
  uint64_t at = found.left.end;
  for (;;) {
    const uint64_t next = next_jpeg_start(s, at);
    if (!found.leia) found.leia = mentions_leia(s, at, next);
    if (next == UINT64_MAX) break;
    jpeg_extent piece;
    if (walk_jpeg(s, next, &piece, &cut)) {
      ++found.pictures;
      if (!found.have_right && piece.components == 3 && same_shape(piece, found.left)) {
        found.right = piece;
        found.have_right = true;
      }
      at = piece.end;
      continue;
    }
    // Three bytes that only look like a JPEG's start (inside a PNG map, or
    // Leia's blocks), or one that the file ends inside.
    if (cut) found.cut_short = true;
    at = next + 3;
  }
  return found;
}
