// Horizontal disparities from block matching on two reduced views: a cost
// (sum of absolute differences) per candidate shift, a uniqueness test, a
// left-right consistency check, and a sub-column estimate for each block
// that passes.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks are block_size x block_size samples on a grid of that step.
constexpr int block_size = 8;

struct match_field {
  const uint8_t* left;  // width x height samples, row by row
  const uint8_t* right;
  int width, height;
  int vertical_shift;  // right row y + vertical_shift holds left row y's content
  int max_disparity;   // candidates -max_disparity..max_disparity
};

// The most disparities that match_blocks can give for a field.
size_t block_count(const match_field& field);

// Writes the disparity (column in the left view minus column in the right)
// of every block that is textured, clearly better at one shift than at any
// shift more than one column away, and matched back to the same shift from
// the right view. Returns how many were written to disparities, which has
// room for block_count(field); textured_blocks gets how many were tried.
// costs is scratch room for 2 * max_disparity + 1 values.
size_t match_blocks(const match_field& field, float* disparities, size_t* textured_blocks,
                    uint32_t* costs);
