// The parts of EXIF (a TIFF structure in a JPEG's APP1 segment) that the
// library uses: the orientation in which the picture is to be shown.
#pragma once

#include <cstddef>
#include <cstdint>

// The orientation tag (0x0112) of IFD0, 1 to 8, or 1 when the payload (the
// APP1 segment after "Exif\0\0") has none or is damaged.
int exif_orientation(const unsigned char* tiff, size_t size);

// Where the pixel shown at (x, y) of an oriented picture is stored, for a
// stored picture of width x height; orientations 5 to 8 swap the shown
// size's width and height.
void exif_source_pixel(int orientation, int width, int height, int x, int y, int* source_x,
                       int* source_y);

// Whether an orientation turns the picture a quarter (width and height
// swap places).
constexpr bool exif_turns_quarter(int orientation) { return orientation >= 5 && orientation <= 8; }

// What a picture written from another's EXIF must say differently: its
// rows are now as they are shown (orientation 1), its own size, and, when
// asked, nothing of where it was taken.
struct exif_edits {
  bool reset_orientation;
  bool drop_gps;  // the GPS block wiped and its pointer removed
  int width, height;
};

// Edits the TIFF structure in place; damaged parts are left as they are.
// The thumbnail's IFD (IFD1), a picture of one view, is unlinked.
void exif_edit(unsigned char* tiff, size_t size, const exif_edits& edits);
