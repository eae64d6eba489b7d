// From the disparities of the matched points to one offset: the nearest part
// of the scene that enough matches agree on, or the middle of the scene; and
// the farthest part, for the depth the pair spans.
#pragma once

#include <cstddef>

enum class align_target { near, center };

struct disparity_summary {
  bool enough = false;  // enough confident matches to trust
  double near = 0;      // the largest disparity that a cluster of matches shares
  double center = 0;    // the median disparity
  double far = 0;       // the smallest disparity that a cluster shares
};

// One block of a grid over the view and the disparity matched there.
struct depth_sample {
  int cell_x, cell_y;  // the block's place on the grid
  float disparity;
};

// The room summarise_depth needs: cells (one int for each place of the
// grid, columns x rows) and two ints for each sample.
struct depth_room {
  int* cells;
  int columns, rows;
  int* parent;
  int* size;
};

// The depth of a grid of matches. The nearest disparity is the one at which
// a connected part of the picture (neighbouring blocks, at least 1% of the
// grid's places, or 5% of the matches where that is fewer, and at least
// six) is all at least that near: a few stray matches, or a repeating
// pattern's alias, make no region and cannot decide; the same from the far
// side for the farthest; the centre is the median. The samples
// are sorted in place. The matches are enough when there are at least 12
// and at least 5% of the textured blocks.
disparity_summary summarise_depth(depth_sample* samples, size_t count, size_t textured_blocks,
                                  const depth_room& room);
