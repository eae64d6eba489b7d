// HEIF and HEIC pictures (an iPhone's or a Vision Pro's spatial photos)
// through libheif, built in where it was found; otherwise reading one
// reports that it is missing. A file's boxes are walked here for what
// libheif does not tell: its stereo pair group.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/image_reader.h"

struct pm_stream;

extern const image_reader heif_reader;

// Whether libheif (with a decoder for HEVC) was built in.
bool heif_built_in();

// Whether the stream's next bytes start a HEIF file: an ftyp box naming a
// HEIF brand. Nothing is consumed.
bool starts_as_heif(pm_stream* s);

// What a HEIF file says of its pair: the item IDs of the two views, and
// where the file states how the pair is meant to be shown, the share of the
// width the views are to be moved apart (Apple's horizontal disparity
// adjustment, in hundredths of a per cent of the width).
struct heif_pair {
  uint32_t items[2] = {0, 0};  // left, right
  bool has_offset = false;
  double offset_share = 0;  // moving the left view left and the right view right by half each
  bool grouped = false;     // the file has a stereo group, whether or not it serves
};

// The pair of a seekable HEIF stream: of its stereo pair groups ('ster',
// left first) the one of the largest pictures (a group of thumbnails is
// passed over), whatever the primary picture is; or else its two top-level
// images when there are exactly two of one size. False, with why (a
// sentence) filled in, where it holds no pair. The stream is left anywhere.
bool heif_stereo_pair(pm_stream* s, heif_pair* pair, char* why, size_t why_size);

// What the boxes of a HEIF file's bytes say, bounded by size; for tests of
// the box walk too.
struct heif_boxes {
  // Every 'ster' group of two entities in the meta box, left first.
  int groups = 0;
  uint32_t group[8][2] = {};
  // The items a disparity adjustment is given for, and its value.
  int adjusted = 0;
  uint32_t adjusted_item[8] = {};
  int32_t adjustment[8] = {};
};
heif_boxes read_heif_boxes(const unsigned char* file, size_t size);

// The four-character type an item of the file is (its infe entry), or
// false where the file lists none for it.
bool heif_item_type(const unsigned char* file, size_t size, uint32_t item, char type[4]);
