// A reduced copy of a view's brightness, as the measuring works on it.
#pragma once

#include <cstdint>

// A grey view: width x height samples, row by row.
struct grey_view {
  const uint8_t* samples;
  int width, height;
};

// Blocks are block_edge x block_edge samples.
constexpr int block_edge = 8;
