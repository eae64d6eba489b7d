// Leia's LIF files (a Lume Pad's stereo pictures, and LIF 5's pictures with
// depth): an ordinary JPEG, the first view, then a region that the file's
// last six bytes point to: a 32-bit big-endian length N and the bytes
// 1E 1A, the region being the last N bytes of the file. The region is a
// 32-bit big-endian count of fields, each a 32-bit type, a 32-bit length
// and that many bytes: versions (types 0 and 1), pictures and maps (types
// from 1000001 on: the second view as a JPEG, disparity or depth maps as
// PNG, LIF 5's outpainted layers and masks) and a JSON description, the
// older one (type 7) or LIF 5's (type 8), which says which field holds each
// view's picture and where that view stands. Nothing else in the file
// needs to say it is a LIF.
#pragma once

#include <cstdint>
#include <string>

#include "files/stream.h"

// A run of the file's bytes: a field's, or the leading JPEG's.
struct lif_bytes {
  uint64_t offset = 0, length = 0;
};

struct lif_view {
  lif_bytes picture;
  double position = 0;  // across: the left view's is the smaller
  bool has_depth = false;
  lif_bytes depth;        // its disparity or inverse-depth map (a PNG or JPEG)
  double depth_low = 0;   // what the map's darkest value stands for
  double depth_high = 0;  // and its lightest
};

struct lif_contents {
  // The file ends with a LIF trailer whose length fits it: it is meant as
  // a LIF, whatever else is wrong with it.
  bool present = false;
  std::string fault;  // why its region cannot be read; empty where it was
  int views = 0;      // 1 or 2 where read
  lif_view left, right;
};

// Reads the trailer, the fields and the description of a seekable stream
// that starts as a JPEG. Reads are bounded by the file and by each field's
// length; a description is at most lif_longest_description bytes.
lif_contents read_lif(pm_stream* s);

// Longer than any description seen (under 4 KiB), far shorter than memory.
constexpr uint32_t lif_longest_description = 1u << 20;
