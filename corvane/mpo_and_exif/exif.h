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

// Whether the payload starts as a TIFF structure must ("II*\0" or "MM\0*"):
// anything else is not EXIF that a PNG or JPEG may carry.
bool exif_is_tiff(const unsigned char* data, size_t size);

// Edits the TIFF structure in place and returns how many of its bytes to
// keep. The thumbnail (IFD1 and the picture of one view it names) is
// wiped, and cut off where nothing lies after it. 0: the structure is too
// damaged to edit (no IFD0), or the GPS block asked to go cannot all be
// wiped; then no EXIF should be written at all.
size_t exif_edit(unsigned char* tiff, size_t size, const exif_edits& edits);
