// Leia's LIF files (a Lume Pad's stereo pictures): a JPEG, the left view,
// then the rest of the picture one piece after another: Leia's own blocks,
// the right view as a second JPEG, perhaps disparity maps (PNG, or a JPEG in
// grey) and a second view at another size, and a trailer whose JSON says
// what each piece is. No MP index ties them together, so the file is read as
// it is laid out: every JPEG after the first is walked whole, and the right
// view is the first of them in colour with the left view's shape (a view of
// another size is scaled when it is read). The words Leia writes (in its
// blocks and its trailer) tell a LIF from JPEGs that only follow each other.
#pragma once

#include <cstdint>

#include "files/stream.h"
#include "stereo_files/jpeg_walk.h"

struct stacked_pictures {
  bool starts_as_jpeg = false;
  bool leia = false;       // Leia's words were found outside the pictures
  int pictures = 0;        // whole JPEGs, the first included
  bool cut_short = false;  // a JPEG begins but the file ends inside it
  bool have_right = false;
  jpeg_extent left, right;
};

// Reads what a seekable stream that may start with a JPEG holds.
stacked_pictures read_stacked_pictures(pm_stream* s);
