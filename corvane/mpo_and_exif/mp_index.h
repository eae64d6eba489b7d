// The MP index of an MPO file (CIPA DC-007): an APP2 "MPF" segment of the
// first JPEG that lists every image in the file with its kind, size and
// place. Stereo cameras list both views as "Multi-frame Disparity"; phones
// write an index for pictures that are no views at all (a gain map, a
// depth map, thumbnails). Not part of the public interface.
#pragma once

#include <cstdint>
#include <string>

#include "files/stream.h"

struct mp_index {
  bool found = false;    // an MP index with its list of entries
  bool damaged = false;  // an index whose list cannot be read
  int views = 0;         // 2 where its entries name a stereo pair
  uint64_t view_offset[2] = {0, 0};
  std::string kinds;  // what the entries are, for a report
};

// Reads the index of the JPEG that starts a seekable stream. The views are
// the first two "Multi-frame Disparity" images; without two of them, two
// "Multi-frame Panorama" or "Multi-angle" images of one size (and nothing
// else but thumbnails) are.
mp_index read_mp_index(pm_stream* s);

// Moves a seekable stream on an MPO file to the start of view index (0 the
// left, 1 the right), as its index names them; fails where it names none.
pm_status open_mpo_view(pm_stream* s, int index);
