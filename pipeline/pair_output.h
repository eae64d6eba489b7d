// Where a frame's rows go: an anaglyph's rows to its stream, or, with
// --output-layout, the pair itself, each output row holding both views'
// rows placed as the anaglyph would have them (the left view's, then the
// right view's), laid out as asked: side by side or one above the other,
// full or squeezed to half size, two files, or the two views of an MPO.
#pragma once

#include <cstddef>
#include <string>

#include "corvane.h"

enum class output_layout {
  anaglyph,  // no --output-layout
  sbs,       // left view in the left half
  sbs_rl,    // right view in the left half
  tb,        // left view on top
  tb_rl,     // right view on top
  sbs_half,  // as sbs, each view squeezed to half width
  tb_half,   // as tb, each view squeezed to half height
  mpo,       // an MPO file of the two views
  separate,  // two files, NAME_L and NAME_R
  wiggle,    // an animation of the two views in turn: GIF or WebP
};

struct frame_output {
  pm_context* context = nullptr;
  output_layout layout = output_layout::anaglyph;
  pm_stream* first = nullptr;   // the picture's stream, or the left view's
  pm_stream* second = nullptr;  // the right view's: separate files or an MPO's
  pm_mpowriter* mpo = nullptr;  // the MPO the two views are written into
  // A wiggle picture: where it goes (nullptr: standard output) and how,
  // opened with the frame once its size is known.
  const char* animation_name = nullptr;
  pm_animationformat animation_format = pm_animation_gif;
  int animation_delay_ms = 0;
  int animation_quality = 0;
  // The views it shows, and the one whose rows the frame is: the left
  // view's rows go to view 0 with view 1's.
  int animation_views = 2;
  int animation_view = 1;
  int animation_width = 0, animation_height = 0;
  pm_animation* animation = nullptr;
  // The frame: each view's size (the rows handed in are twice as wide).
  int width = 0, height = 0;
  unsigned maxval = 0;
  int rows_in = 0;
  // One above the other: the second view's rows held until the first's
  // are written (packed, 3 bytes a pixel, 6 above 8 bits), within the
  // memory limit.
  unsigned char* held = nullptr;
  size_t held_bytes = 0;
  // Rows of the output's own: one squeezed or joined row, and a squeezed
  // top-bottom frame's row before (both views).
  rgb_pixel* row = nullptr;
  rgb_pixel* before = nullptr;
  int row_capacity = 0;
};

// The stream each output file needs for the layout: one, or two for
// separate and mpo.
int output_streams(output_layout layout);

// Why views of width x height cannot be written in the layout (empty where
// they can): side by side, twice the width must fit a picture's width; a
// squeezed layout needs a view of two columns (rows) at least.
std::string output_layout_fault(output_layout layout, int width, int height);

// The size of one output picture for views of width x height.
void output_size(output_layout layout, int width, int height, int* out_width, int* out_height);

// Writes the frame's headers (rows of width x height views follow) and
// allocates what the frame needs, before its first row.
pm_status begin_output_frame(frame_output* out, int width, int height, unsigned maxval);

// The next row: an anaglyph row of width pixels, or both views' rows, the
// left's then the right's, 2 * width pixels; pixels or packed bytes.
pm_status output_pixel_row(frame_output* out, const rgb_pixel* row);
pm_status output_packed_row(frame_output* out, const unsigned char* row);

// After the frame's last row: what the layout held back.
pm_status end_output_frame(frame_output* out);

// Frees the output's rows (its streams are its owner's to close).
void free_output(frame_output* out);
