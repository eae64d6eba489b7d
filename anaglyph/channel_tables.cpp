/*
 * Maps each sample of a row through its channel's own lookup table, either as 32-bit samples or as
 * packed bytes.
 */
#include "channel_tables.h"

#include <cstddef>

void apply_channel_tables(const rgb_pixel* in, rgb_pixel* out, int first, int count,
                          const uint16_t* tables, unsigned maxval) {
  // One entry for each value 0..maxval: with maxval 255, green starts at entry 256 and blue at
  // 512.
  const size_t size = static_cast<size_t>(maxval) + 1;
  const uint16_t* red = tables;
  const uint16_t* green = tables + size;
  const uint16_t* blue = tables + 2 * size;
  for (int x = first; x < first + count; ++x)
    out[x] = {red[in[x].r], green[in[x].g], blue[in[x].b]};
}

void apply_channel_tables(const unsigned char* in, unsigned char* out, int first, int count,
                          const uint16_t* tables, unsigned maxval) {
  const size_t size = static_cast<size_t>(maxval) + 1;
  // i counts bytes: first 2 and count 2 cover bytes 6 to 11.
  for (size_t i = 3 * static_cast<size_t>(first); i < 3 * static_cast<size_t>(first + count);
       i += 3) {
    out[i] = static_cast<unsigned char>(tables[in[i]]);
    out[i + 1] = static_cast<unsigned char>(tables[size + in[i + 1]]);
    out[i + 2] = static_cast<unsigned char>(tables[2 * size + in[i + 2]]);
  }
}
