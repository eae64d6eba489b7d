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

// The item IDs of the two views of a seekable HEIF stream: its stereo pair
// group's ('ster', left first), or else its two top-level images when there
// are exactly two of one size. False, with why (a sentence) filled in,
// where it holds no pair. The stream is left anywhere.
bool heif_stereo_items(pm_stream* s, uint32_t items[2], char* why, size_t why_size);

// The stereo pair group of a HEIF file's bytes: true with its two entities
// (left, right) where its meta box holds a 'ster' group of two. Bounded by
// size; for tests of the box walk too.
bool find_stereo_group(const unsigned char* file, size_t size, uint32_t entities[2]);
