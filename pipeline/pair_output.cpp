/*
 * Turns a frame's finished rows into the picture, or the pair of pictures, that the layout asks
 * for. begin_output_frame sizes the buffers and writes headers or opens the animation, each row
 * then comes in order through output_pixel_row or output_packed_row, and end_output_frame writes
 * what was held. The row count kept in frame_output tells the row functions where they are.
 * Stacked layouts send the upper view out at once and pack the lower one into held memory, because
 * the output stream takes rows only from top to bottom. Buffers outlive a frame and grow only when
 * a larger one comes.
 */
#include "pair_output.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "resample.h"
#include "status.h"

namespace {

bool one_above_other(output_layout l) {
  return l == output_layout::tb || l == output_layout::tb_rl || l == output_layout::tb_half;
}

// The view written first of a layout that holds the other: the right one
// for tb_rl.
bool right_first(output_layout l) {
  return l == output_layout::tb_rl || l == output_layout::sbs_rl;
}

rgb_pixel average(const rgb_pixel& a, const rgb_pixel& b) {
  return {(a.r + b.r + 1) / 2, (a.g + b.g + 1) / 2, (a.b + b.b + 1) / 2};
}

// Half a row: each pair of pixels one, their mean (rounded up at .5).
void squeeze_row(const rgb_pixel* row, int width, rgb_pixel* out) {
  // An odd last column has no partner and is dropped: a width of 7 gives 3 pixels, from columns 0
  // to 5.
  for (int x = 0; x < width / 2; ++x) out[x] = average(row[2 * x], row[2 * x + 1]);
}

// Describes the held memory afresh from the frame's state. Packing and unpacking must pass the
// same row count, or rows would be looked for in the wrong place.
packed_ring held_ring(const frame_output& o, int rows) {
  return {o.held, rows, o.width, o.maxval > 255};
}

pm_status write_output_row(pm_stream* s, const rgb_pixel* row, int width) {
  return ppm_writerow(s, row, width);
}

}  // namespace

int output_streams(output_layout layout) {
  return layout == output_layout::separate || layout == output_layout::mpo ? 2 : 1;
}

void output_size(output_layout layout, int width, int height, int* out_width, int* out_height) {
  *out_width = width;
  *out_height = height;
  switch (layout) {
    case output_layout::sbs:
    case output_layout::sbs_rl:
      *out_width = 2 * width;
      break;
    case output_layout::tb:
    case output_layout::tb_rl:
      *out_height = 2 * height;
      break;
    // Rounded down to an even width, to match two squeezed views: a width of 7 gives 2 * 3 = 6
    // columns.
    case output_layout::sbs_half:
      *out_width = 2 * (width / 2);
      break;
    case output_layout::tb_half:
      *out_height = 2 * (height / 2);
      break;
    default:
      break;
  }
}

std::string output_layout_fault(output_layout layout, int width, int height) {
  const bool across = layout == output_layout::sbs || layout == output_layout::sbs_rl ||
                      layout == output_layout::sbs_half;
  const bool down = layout == output_layout::tb || layout == output_layout::tb_rl ||
                    layout == output_layout::tb_half;
  // Compared with half of INT_MAX, since doubling the size first could itself overflow.
  if ((across && width > INT_MAX / 2) || (down && height > INT_MAX / 2))
    return "the views are too large to be written " +
           std::string(across ? "side by side" : "one above the other") + " (twice " +
           std::to_string(across ? width : height) + " " + (across ? "columns" : "rows") +
           " is more than a picture holds)";
  // Here 1 / 2 is 0, so the picture would have no columns.
  if (layout == output_layout::sbs_half && width == 1)
    return "--output-layout=sbs-half squeezes each view to half its width, and a view one column "
           "wide has no half: give --output-layout=sbs";
  if (layout == output_layout::tb_half && height == 1)
    return "--output-layout=tb-half squeezes each view to half its height, and a view one row "
           "high has no half: give --output-layout=tb";
  return "";
}

pm_status begin_output_frame(frame_output* o, int width, int height, unsigned maxval) {
  pm_context* ctx = o->context;
  o->width = width;
  o->height = height;
  o->maxval = maxval;
  o->rows_in = 0;
  if (o->layout == output_layout::anaglyph)
    return ppm_writeheader(o->first, width, height, maxval, false);
  // Both views' rows fit in each buffer. An anaglyph has returned by now, so it never owns these
  // rows.
  if (2 * width > o->row_capacity) {
    for (rgb_pixel** row : {&o->row, &o->before}) {
      pm_freerows(ctx, *row);
      *row = nullptr;
    }
    // The capacity is zero until both allocations succeed, so after a failure the next frame
    // allocates again and does not trust a missing row.
    o->row_capacity = 0;
    for (rgb_pixel** row : {&o->row, &o->before})
      RETURN_IF_FAILED(pm_allocrows(ctx, 2 * static_cast<size_t>(width), row));
    o->row_capacity = 2 * width;
  }
  if (o->layout == output_layout::wiggle) {
    // The views after the first pair's come into the animation it opened,
    // at its size.
    if (o->animation != nullptr) {
      // The first pair fills views 0 and 1 and opens the animation; a later frame may only add
      // view 2 or above. View 1 again would mean a second pair.
      if (o->animation_view < 2) return pm_fail(ctx, pm_misuse, "a wiggle picture shows one pair");
      if (width != o->animation_width || height != o->animation_height)
        return pm_fail(ctx, pm_misuse, "a wiggle's views are %dx%d and this one %dx%d",
                       o->animation_width, o->animation_height, width, height);
      return pm_ok;
    }
    o->animation_width = width;
    o->animation_height = height;
    return pm_openanimation(ctx, o->animation_name, o->animation_format, width, height,
                            o->animation_views, o->animation_delay_ms, o->animation_quality,
                            &o->animation);
  }
  if (one_above_other(o->layout)) {
    const int rows = o->layout == output_layout::tb_half ? height / 2 : height;
    // Only the lower view is held: 1000 x 500 at 8 bits takes 3 * 1000 * 500 = 1,500,000 bytes.
    const size_t bytes = packed_row_bytes(width, maxval > 255) * static_cast<size_t>(rows);
    const size_t limit = pm_memorylimit(ctx);
    // The one added to the needed MiB keeps the printed figure above the printed limit even when
    // both round down to the same number.
    if (bytes > limit)
      return pm_fail(ctx, pm_no_memory,
                     "one view above the other holds the lower view's rows until the upper's are "
                     "written, and these need %zu MiB, more than the limit of %zu MiB: "
                     "--memory-limit=SIZE raises it",
                     (bytes >> 20) + 1, limit >> 20);
    if (bytes > o->held_bytes) {
      pm_freerows(ctx, o->held);
      o->held = nullptr;
      o->held_bytes = 0;
      RETURN_IF_FAILED(pm_allocrows(ctx, bytes > 0 ? bytes : 1, &o->held));
      o->held_bytes = bytes;
    }
  }
  int out_width = 0, out_height = 0;
  output_size(o->layout, width, height, &out_width, &out_height);
  RETURN_IF_FAILED(ppm_writeheader(o->first, out_width, out_height, maxval, false));
  if (output_streams(o->layout) == 2)
    RETURN_IF_FAILED(ppm_writeheader(o->second, width, height, maxval, false));
  return pm_ok;
}

pm_status output_pixel_row(frame_output* o, const rgb_pixel* row) {
  const int w = o->width;
  const rgb_pixel* left = row;
  const rgb_pixel* right = row + w;
  const int y = o->rows_in++;
  switch (o->layout) {
    case output_layout::anaglyph:
      return write_output_row(o->first, row, w);
    case output_layout::separate:
    case output_layout::mpo:
      RETURN_IF_FAILED(write_output_row(o->first, left, w));
      return write_output_row(o->second, right, w);
    case output_layout::wiggle:
      // The left view is sent once, with the first pair; later frames' left rows are not written.
      if (o->animation_view == 1)
        RETURN_IF_FAILED(pm_animationrow(o->animation, 0, y, left, o->maxval));
      return pm_animationrow(o->animation, o->animation_view, y, right, o->maxval);
    case output_layout::sbs:
      return write_output_row(o->first, row, 2 * w);
    case output_layout::sbs_rl:
      // The incoming row is const and holds left then right, so the halves are swapped in the
      // output's own row.
      std::copy(right, right + w, o->row);
      std::copy(left, left + w, o->row + w);
      return write_output_row(o->first, o->row, 2 * w);
    case output_layout::sbs_half:
      squeeze_row(left, w, o->row);
      // The right view starts where the squeezed left one ends: with w = 5, left fills 0 and 1,
      // right fills 2 and 3, and 4 pixels are written.
      squeeze_row(right, w, o->row + w / 2);
      return write_output_row(o->first, o->row, 2 * (w / 2));
    case output_layout::tb:
    case output_layout::tb_rl: {
      const bool flip = right_first(o->layout);
      // The view on top goes straight out; the other waits at index y for end_output_frame.
      RETURN_IF_FAILED(write_output_row(o->first, flip ? right : left, w));
      pack_row(held_ring(*o, o->height), y, flip ? left : right);
      return pm_ok;
    }
    case output_layout::tb_half:
      // Rows in pairs, each pair one row of each view; an odd last row
      // has no pair and is left out.
      if (y % 2 == 0) {
        std::copy(row, row + 2 * w, o->before);
        return pm_ok;
      }
      // One pass averages both views, as they lie side by side. Rows 0 and 1 make held row 0, rows
      // 2 and 3 make held row 1.
      for (int x = 0; x < 2 * w; ++x) o->row[x] = average(o->before[x], row[x]);
      RETURN_IF_FAILED(write_output_row(o->first, o->row, w));
      pack_row(held_ring(*o, o->height / 2), y / 2, o->row + w);
      return pm_ok;
  }
  return pm_ok;
}

// Layouts that keep the incoming pixel order pass the bytes on unwidened. Each of these cases
// counts its row itself; the path through output_pixel_row must not, as that function counts it.
pm_status output_packed_row(frame_output* o, const unsigned char* row) {
  const int w = o->width;
  switch (o->layout) {
    case output_layout::anaglyph:
      ++o->rows_in;
      return ppm_writepackedrow(o->first, row, w);
    case output_layout::separate:
    case output_layout::mpo:
      ++o->rows_in;
      RETURN_IF_FAILED(ppm_writepackedrow(o->first, row, w));
      return ppm_writepackedrow(o->second, row + 3 * static_cast<size_t>(w), w);
    case output_layout::sbs:
      ++o->rows_in;
      return ppm_writepackedrow(o->first, row, 2 * w);
    default:
      break;
  }
  // The rest rearrange pixels: through a pixel row of the output's own.
  rgb_pixel* wide = o->before;
  // This layout cannot go through output_pixel_row: widening the second row of a pair into before
  // would overwrite the first row saved there.
  if (o->layout == output_layout::tb_half) {
    // The row before is kept in before; this one widens into row.
    pm_widenpackedrow(row, o->row, 2 * w);
    if (o->rows_in % 2 == 0) {
      std::copy(o->row, o->row + 2 * w, o->before);
      ++o->rows_in;
      return pm_ok;
    }
    const int y = o->rows_in++;
    for (int x = 0; x < 2 * w; ++x) o->row[x] = average(o->before[x], o->row[x]);
    RETURN_IF_FAILED(write_output_row(o->first, o->row, w));
    pack_row(held_ring(*o, o->height / 2), y / 2, o->row + w);
    return pm_ok;
  }
  // Using before as the source is sound here because the remaining layouts build their output in
  // row and never touch before.
  pm_widenpackedrow(row, wide, 2 * w);
  return output_pixel_row(o, wide);
}

// Call it only after the frame's last row, since it reads back every held row. Other layouts have
// already written everything.
pm_status end_output_frame(frame_output* o) {
  if (!one_above_other(o->layout)) return pm_ok;
  // The same halving as in output_size, so the rows written match the header: a height of 5 gives
  // 2 upper and 2 held rows.
  const int rows = o->layout == output_layout::tb_half ? o->height / 2 : o->height;
  const packed_ring ring = held_ring(*o, rows);
  for (int y = 0; y < rows; ++y) {
    unpack_row(ring, y, o->row);
    RETURN_IF_FAILED(write_output_row(o->first, o->row, o->width));
  }
  return pm_ok;
}

void free_output(frame_output* o) {
  for (void* p :
       {static_cast<void*>(o->held), static_cast<void*>(o->row), static_cast<void*>(o->before)})
    pm_freerows(o->context, p);
  // Clearing pointers and sizes together makes a later begin_output_frame allocate anew and a
  // repeated call free nothing twice.
  o->held = nullptr;
  o->row = o->before = nullptr;
  o->held_bytes = 0;
  o->row_capacity = 0;
}
