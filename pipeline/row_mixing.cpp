/*
 * Turns a left and a right view row into one output row, or a span of its columns. The order is
 * fixed: colour matching, window blackening, then either plain placement of both views or mixing,
 * with greying before it and crosstalk cancelling after it where they apply. A step that changes a
 * view writes to the thread's rows and redirects the local pointer, so the caller's view rows stay
 * as they were. ensure_thread_rows must have allocated what mixing_needs reports, for at least the
 * views' width, before either mixing function runs.
 */
#include "row_mixing.h"

#include <algorithm>

#include "channel_tables.h"
#include "grey_pixels.h"
#include "place_view.h"
#include "status.h"

namespace {

// The view columns [begin, end) of a row of width pixels, clipped to it.
struct column_span {
  int begin, end;
};
// Each end is clamped on its own, so a span wholly outside the row comes out empty: -8 to -3
// becomes 0 to 0.
column_span clipped(int begin, int end, int width) {
  return {std::clamp(begin, 0, width), std::clamp(end, 0, width)};
}

// Copies the columns taken of a row into the room (unless it is the room)
// and blackens the window's; returns the room.
template <typename Sample>
Sample* windowed(const Sample* row, Sample* room, int per_pixel, column_span taken,
                 column_span masked) {
  // A right row that was matched first is in the room already; std::copy must not be given a
  // destination that starts inside its source.
  if (row != room)
    std::copy(row + per_pixel * taken.begin, row + per_pixel * taken.end,
              room + per_pixel * taken.begin);
  if (masked.begin < masked.end)
    std::fill(room + per_pixel * masked.begin, room + per_pixel * masked.end, Sample{});
  return room;
}

}  // namespace

row_needs mixing_needs(const mixing& m, bool packed) {
  row_needs needs;
  const bool grey = m.left_grey || m.right_grey;
  // Matching and windowing share the right view's row, the window being cut into the matched row
  // in place, so one flag covers both.
  const bool matched = m.match_tables != nullptr || m.window_left > 0 || m.window_right > 0;
  (packed ? needs.grey_packed : needs.grey_pixels) = grey;
  needs.brightness = grey && !packed;
  (packed ? needs.matched_packed : needs.matched_pixels) = matched;
  return needs;
}

pm_status ensure_thread_rows(pm_context* ctx, thread_rows* t, int width, const row_needs& needs) {
  // A wider frame drops all the rows, and the null checks below allocate again those it needs; a
  // narrower one keeps them. The width is set after the free, which resets the whole struct.
  if (width > t->width) {
    free_thread_rows(ctx, t);
    t->width = width;
  }
  const auto size = static_cast<size_t>(width);
  const auto pixels = [&](rgb_pixel** row) {
    return *row != nullptr ? pm_ok : pm_allocrows(ctx, size, row);
  };
  const auto bytes = [&](unsigned char** row) {
    return *row != nullptr ? pm_ok : pm_allocrows(ctx, 3 * size, row);
  };
  if (needs.brightness || needs.grey_pixels)
    for (uint32_t** row : {&t->left_luma, &t->right_luma})
      if (*row == nullptr) RETURN_IF_FAILED(pm_allocrows(ctx, size, row));
  if (needs.grey_pixels) {
    RETURN_IF_FAILED(pixels(&t->left_grey));
    RETURN_IF_FAILED(pixels(&t->right_grey));
  }
  if (needs.grey_packed) {
    RETURN_IF_FAILED(bytes(&t->left_packed_grey));
    RETURN_IF_FAILED(bytes(&t->right_packed_grey));
  }
  if (needs.corrected_pixels) {
    RETURN_IF_FAILED(pixels(&t->left));
    RETURN_IF_FAILED(pixels(&t->right));
  }
  if (needs.corrected_packed) {
    RETURN_IF_FAILED(bytes(&t->left_corrected));
    RETURN_IF_FAILED(bytes(&t->right_corrected));
  }
  if (needs.matched_pixels) {
    RETURN_IF_FAILED(pixels(&t->right_matched));
    RETURN_IF_FAILED(pixels(&t->left_windowed));
  }
  if (needs.matched_packed && t->right_packed_matched == nullptr) {
    RETURN_IF_FAILED(bytes(&t->right_packed_matched));
    RETURN_IF_FAILED(bytes(&t->left_packed_windowed));
    // Mixing packed columns matches only the columns it takes; a whole row
    // made grey reads the others too, which must hold some value.
    std::fill(t->right_packed_matched, t->right_packed_matched + 3 * size, 0);
    std::fill(t->left_packed_windowed, t->left_packed_windowed + 3 * size, 0);
  }
  return pm_ok;
}

void free_thread_rows(pm_context* ctx, thread_rows* t) {
  for (void* row :
       {static_cast<void*>(t->left_luma), static_cast<void*>(t->right_luma),
        static_cast<void*>(t->left_grey), static_cast<void*>(t->right_grey),
        static_cast<void*>(t->left), static_cast<void*>(t->right),
        static_cast<void*>(t->left_packed_grey), static_cast<void*>(t->right_packed_grey),
        static_cast<void*>(t->left_corrected), static_cast<void*>(t->right_corrected),
        static_cast<void*>(t->right_matched), static_cast<void*>(t->right_packed_matched),
        static_cast<void*>(t->left_windowed), static_cast<void*>(t->left_packed_windowed)})
    pm_freerows(ctx, row);
  *t = thread_rows{};
}

void mix_pixel_row(const mixing& m, view_placement placement, int out_width,
                   const pair_input& input, thread_rows& t, const rgb_pixel* left,
                   const rgb_pixel* right, rgb_pixel* out) {
  const int width = input.width;
  const unsigned maxval = input.maxval;
  // Tables made for another maxval are not applied: the row goes on unmatched.
  if (m.match_tables != nullptr && right != nullptr && m.match_maxval == maxval) {
    apply_channel_tables(right, t.right_matched, 0, width, m.match_tables, maxval);
    right = t.right_matched;
  }
  // Output column x takes view column x + left_from: with left_from = 10 and a window of 4, view
  // columns 10 to 13 turn black.
  if (m.window_left > 0)
    left = windowed(left, t.left_windowed, 1, {0, width},
                    clipped(placement.left_from, placement.left_from + m.window_left, width));
  // With out_width = 100, right_from = -6 and a window of 4, output columns 96 to 99 are view
  // columns 90 to 93.
  if (m.window_right > 0 && right != nullptr)
    right = windowed(right, t.right_matched, 1, {0, width},
                     clipped(out_width - m.window_right + placement.right_from,
                             out_width + placement.right_from, width));
  // out needs room for 2 * out_width pixels here. A missing right row is passed with width 0, so
  // it has no column to place.
  if (m.pair_out) {
    place_pixel_row(left, width, out, out_width, placement.left_from);
    place_pixel_row(right, right == nullptr ? 0 : width, out + out_width, out_width,
                    placement.right_from);
    return;
  }
  if (m.colour_science) {
    // The left row stands in, so that the mixer gets a real pointer, and right_from = width puts
    // its columns out of reach: x + width is past the end for every x from 0 up.
    if (right == nullptr) {
      placement.right_from = width;
      right = left;
    }
    colour_anaglyph_row(m.colour, left, right, width, out, out_width, placement);
    if (m.cancels_crosstalk) cancel_crosstalk_row(m.crosstalk, out, 0, out_width);
    return;
  }
  if (m.left_grey && !input.left_rows_grey) {
    to_grey_pixel_row(left, t.left_grey, t.left_luma, width, maxval);
    left = t.left_grey;
  }
  if (right == nullptr) {
    // Placed beyond its row's end, the view reaches no column.
    placement.right_from = width;
    right = left;
  } else if (m.right_grey && !input.right_rows_grey) {
    to_grey_pixel_row(right, t.right_grey, t.right_luma, width, maxval);
    right = t.right_grey;
  }
  mix_anaglyph_row(left, right, width, out, out_width, placement, m.matrix, maxval);
  if (m.cancels_crosstalk) cancel_crosstalk_row(m.crosstalk, out, 0, out_width);
}

// A call may cover only part of a row, yet out and placement come in counted from output column 0.
// placement is a copy, so moving it by first doesn't carry over to the caller's next span.
void mix_packed_columns(const mixing& m, view_placement placement, const pair_input& input,
                        thread_rows& t, const unsigned char* left, const unsigned char* right,
                        unsigned char* out, int out_width, int first, int count) {
  if (m.match_tables != nullptr && right != nullptr && m.match_maxval == input.maxval) {
    // Only the columns these output columns take.
    const int begin = std::clamp(first + placement.right_from, 0, input.width);
    // With first = 100, count = 50 and right_from = 8 in a view 640 wide, columns 108 to 157 are
    // matched. A span outside the view shrinks to nothing.
    const int end = std::clamp(first + count + placement.right_from, 0, input.width);
    apply_channel_tables(right, t.right_packed_matched, begin, end - begin, m.match_tables,
                         input.maxval);
    right = t.right_packed_matched;
  }
  if (m.window_left > 0) {
    const int from = placement.left_from;
    left = windowed(left, t.left_packed_windowed, 3,
                    clipped(first + from, first + count + from, input.width),
                    clipped(from, from + m.window_left, input.width));
  }
  // After matching, right is the room and already holds this same span, so only the blackening is
  // left to do.
  if (m.window_right > 0 && right != nullptr) {
    const int from = placement.right_from;
    right = windowed(right, t.right_packed_matched, 3,
                     clipped(first + from, first + count + from, input.width),
                     clipped(out_width - m.window_right + from, out_width + from, input.width));
  }
  if (m.pair_out) {
    const size_t at = 3 * static_cast<size_t>(first);
    // With out_width = 640 and first = 100, the left part starts at byte 300 and the right one at
    // 1920 + 300 = 2220.
    place_packed_columns(left, input.width, out + at, count, placement.left_from + first);
    place_packed_columns(right, right == nullptr ? 0 : input.width,
                         out + 3 * static_cast<size_t>(out_width) + at, count,
                         placement.right_from + first);
    return;
  }
  if (m.left_grey && !input.left_rows_grey) {
    to_grey_packed_row(left, t.left_packed_grey, input.width);
    left = t.left_packed_grey;
  }
  if (right == nullptr) {
    // Placed beyond its row's end, the view reaches no column.
    placement.right_from = input.width;
    right = left;
  } else {
    placement.right_from += first;
    if (m.right_grey && !input.right_rows_grey) {
      to_grey_packed_row(right, t.right_packed_grey, input.width);
      right = t.right_packed_grey;
    }
  }
  // Moved only now: the matching and window spans above add first themselves, and an earlier move
  // would count it twice.
  placement.left_from += first;
  unsigned char* columns = out + 3 * static_cast<size_t>(first);
  if (m.colour_science)
    colour_anaglyph_packed_row(m.colour, left, right, input.width, columns, count, placement);
  else
    mix_anaglyph_packed_row(left, right, input.width, columns, count, placement, m.matrix,
                            input.maxval);
  // columns already points at the span's start, so the cancelling counts from 0 and stays within
  // this call's columns.
  if (m.cancels_crosstalk) cancel_crosstalk_packed_row(m.crosstalk, columns, 0, count);
}
