// The frames of a wiggle picture and the encoders that turn them into a
// file: every frame 8 bits a sample, packed, held whole (an animation's
// frames are encoded one after another, and GIF's palette is made from
// all of them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane.h"

struct animation_frames {
  int width = 0, height = 0;
  int count = 0;
  int delay_ms = 0;
  int quality = 0;                     // WebP's, as JPEG's: 1 to 100
  const unsigned char* rgb = nullptr;  // count frames of width x height, 3 bytes a pixel

  const unsigned char* frame(int index) const {
    return rgb + static_cast<size_t>(index) * static_cast<size_t>(width) * height * 3;
  }
  // A wiggle is shown forward and back: frames 0 to count - 1, then
  // count - 2 down to 1 (two frames: each once).
  int shown() const { return count > 2 ? 2 * count - 2 : count; }
  int shown_frame(int i) const { return i < count ? i : 2 * count - 2 - i; }
};

// One palette of up to 256 colours for all the frames (so that what stays
// still keeps its colour from frame to frame), by median cut over a
// histogram of 5 bits a sample, and each pixel's index in it.
struct gif_palette {
  unsigned char colours[256][3] = {};
  int size = 0;
  // The palette index of every 5-bit colour (r << 10 | g << 5 | b).
  uint8_t index_of[32768] = {};
};
void make_palette(const animation_frames& frames, gif_palette* palette);

inline int colour_bin(const unsigned char* pixel) {
  return (pixel[0] >> 3) << 10 | (pixel[1] >> 3) << 5 | pixel[2] >> 3;
}

// The encoded files, into bytes; false with the reason in why.
bool encode_gif(const animation_frames& frames, std::string* bytes, std::string* why);
bool encode_webp(const animation_frames& frames, std::string* bytes, std::string* why);
