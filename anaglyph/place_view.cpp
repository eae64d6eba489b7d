/*
 * Copies the part of a view that falls inside the output row and blackens the columns on either
 * side, for 32-bit samples and for packed bytes.
 */
#include "place_view.h"

#include <algorithm>
#include <cstring>

namespace {

// The output columns [first, end) that the view reaches.
void reached(int width, int count, int from, int* first, int* end) {
  *first = std::clamp(-from, 0, count);
  *end = std::clamp(width - from, *first, count);
}

}  // namespace

void place_pixel_row(const rgb_pixel* view, int width, rgb_pixel* out, int count, int from) {
  int first = 0, end = 0;
  // A null view leaves both bounds at 0, so the last fill blackens the whole row.
  if (view != nullptr) reached(width, count, from, &first, &end);
  std::fill(out, out + first, rgb_pixel{0, 0, 0});
  // When the view misses the row, first + from can lie outside it, so no pointer is formed then.
  if (end > first) std::copy(view + first + from, view + end + from, out + first);
  std::fill(out + end, out + count, rgb_pixel{0, 0, 0});
}

void place_packed_columns(const unsigned char* view, int width, unsigned char* out, int count,
                          int from) {
  int first = 0, end = 0;
  if (view != nullptr) reached(width, count, from, &first, &end);
  std::memset(out, 0, 3 * static_cast<size_t>(first));
  if (end > first)
    std::memcpy(out + 3 * static_cast<size_t>(first), view + 3 * static_cast<size_t>(first + from),
                3 * static_cast<size_t>(end - first));
  std::memset(out + 3 * static_cast<size_t>(end), 0, 3 * static_cast<size_t>(count - end));
}
