// The right view corrected onto the left's frame, a row at a time: each
// output pixel takes the right view's colour where the view geometry puts
// its content (bent as the lens bent it, lens/radial_bend.h), bilinearly
// between the four samples around it, from a band of the right view's
// rows held in a ring. 8-bit views are held as bytes,
// 16-bit ones as 16-bit words, three samples a pixel; results are rounded
// to the nearest sample, so the depth stays the input's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane.h"
#include "grey_view.h"
#include "radial_bend.h"
#include "view_geometry.h"

// Rows of a view, packed, in a ring of capacity slots: row y sits in slot
// y % capacity while it is held.
struct packed_ring {
  void* samples;  // capacity rows of width * 3 samples, bytes or 16-bit words
  int capacity;
  int width;
  bool wide;  // 16-bit samples
};

size_t packed_row_bytes(int width, bool wide);

// Copies a pixel row into row y's slot, and back out of it.
void pack_row(const packed_ring& ring, int y, const rgb_pixel* row);
void unpack_row(const packed_ring& ring, int y, rgb_pixel* row);

// The rows of the source view (height rows) that output row y reads, from
// low to high; false when it reads none (the row lies outside the view).
bool source_rows_for(const source_warp& source_map, frame_size view, int y, int* low, int* high);

// Fills out[0..view.width) for output row y from the source rows held in
// the ring (every row source_rows_for names must be held). A pixel whose
// source lies outside the view is black.
void resample_row(const packed_ring& ring, const source_warp& source_map, frame_size view, int y,
                  rgb_pixel* out);

// For a ring of bytes (8-bit samples): row y's slot, to read a row into or
// use as it is, and the right view corrected into a packed row (three bytes
// a pixel), with the same samples as resample_row.
unsigned char* packed_slot(const packed_ring& ring, int y);
void resample_packed_row(const packed_ring& ring, const source_warp& source_map, frame_size view,
                         int y, unsigned char* out);

// A grey view (a reduced copy) corrected onto a frame the same way: rows
// y0 to y1 of the frame, each sample read bilinearly where map (from a
// point of the frame to where its content lies in the view, in the view's
// samples) puts it, into out, and into inside whether the view reaches it.
void correct_grey_rows(grey_view view, const homography& map, uint8_t* out, uint8_t* inside, int y0,
                       int y1);
