/*
 * Pairs the views' rows for a vertical shift by delaying one view: the left for a positive shift,
 * the right for a negative one. A frame begins once, then asks for rows until *more is false.
 * Views that don't meet need no delay: the left rows go out alone or, with a crop, not at all.
 */
#include "shifted_rows.h"

#include <cstdlib>

#include "status.h"

pm_status begin_shifted_rows(shifted_rows* s, int vertical, bool crop, const pair_input& input) {
  s->vertical = vertical;
  s->crop = crop;
  s->views_meet = std::abs(vertical) < input.height;
  s->rows = pair_view_rows(&input);
  s->read = 0;
  const int held = s->views_meet ? std::abs(vertical) : 0;
  // The ring has one slot more than the shift, hence held + 1.
  if (held > 0)
    RETURN_IF_FAILED(check_held_rows(input.context, vertical, held + 1LL,
                                     static_cast<size_t>(input.width) * sizeof(rgb_pixel)));
  return reset_row_delay(input.context, &s->delay, held, input.width);
}

pm_status next_shifted_rows(shifted_rows* s, pair_input* input, const rgb_pixel** left,
                            const rgb_pixel** right, bool* more) {
  *more = true;
  while (s->read < s->rows) {
    RETURN_IF_FAILED(read_view_rows(input, left, right));
    ++s->read;
    if (!s->views_meet) {
      if (s->crop) continue;  // nothing is left of the picture
      *right = nullptr;
    } else if (s->vertical > 0) {
      *left = push_delayed_row(&s->delay, *left);
      // With vertical = 3 and height 5, three reads give no output, the fourth pairs left 0 with
      // right 3, and left 2 to 4 are drained at the end.
      if (*left == nullptr) continue;
    } else if (s->vertical < 0) {
      *right = push_delayed_row(&s->delay, *right);
      // With vertical = -2, left rows 0 and 1 have no right row: a crop drops them.
      if (*right == nullptr && s->crop) continue;
    }
    return pm_ok;
  }
  // The last left rows, whose right rows lie below the picture.
  if (!s->views_meet || s->vertical <= 0 || s->crop) {
    *more = false;
    return pm_ok;
  }
  *left = take_delayed_row(&s->delay);
  *right = nullptr;
  *more = *left != nullptr;
  return pm_ok;
}

void release_shifted_rows(shifted_rows* s) { release_row_delay(&s->delay); }
