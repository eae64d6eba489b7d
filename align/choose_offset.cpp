#include "choose_offset.h"

#include <algorithm>

namespace {

int root_of(int* parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Adds the samples in order, joining each to the samples added before it
// in the eight cells around it, until one connected region holds support
// samples: the disparity of the sample that completed it.
float region_limit(const depth_sample* samples, size_t count, bool nearest_first, size_t support,
                   const depth_room& room) {
  std::fill(room.cells, room.cells + static_cast<size_t>(room.columns) * room.rows, -1);
  for (size_t k = 0; k < count; ++k) {
    const size_t at = nearest_first ? count - 1 - k : k;
    const depth_sample& s = samples[at];
    if (s.cell_x < 0 || s.cell_y < 0 || s.cell_x >= room.columns || s.cell_y >= room.rows) continue;
    const int me = static_cast<int>(at);
    room.parent[me] = me;
    room.size[me] = 1;
    room.cells[static_cast<size_t>(s.cell_y) * room.columns + s.cell_x] = me;
    size_t largest = 1;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = s.cell_x + dx, y = s.cell_y + dy;
        if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= room.columns || y >= room.rows) continue;
        const int other = room.cells[static_cast<size_t>(y) * room.columns + x];
        if (other < 0) continue;
        const int a = root_of(room.parent, me), b = root_of(room.parent, other);
        if (a == b) continue;
        room.parent[b] = a;
        room.size[a] += room.size[b];
        largest = std::max(largest, static_cast<size_t>(room.size[a]));
      }
    if (largest >= support) return s.disparity;
  }
  return nearest_first ? samples[0].disparity : samples[count - 1].disparity;
}

}  // namespace

disparity_summary summarise_depth(depth_sample* samples, size_t count, size_t textured_blocks,
                                  const depth_room& room) {
  disparity_summary s;
  s.enough = count >= 12 && count * 20 >= textured_blocks;
  if (count == 0) return s;
  std::sort(samples, samples + count,
            [](const depth_sample& a, const depth_sample& b) { return a.disparity < b.disparity; });
  s.center = count % 2 == 1
                 ? samples[count / 2].disparity
                 : 0.5 * (samples[count / 2 - 1].disparity + samples[count / 2].disparity);
  // A region of a hundredth of the grid's places, of the picture rather
  // than of the matches, which are fewer where it has less detail; but
  // where the matches are few (a pattern that matches in one place of
  // several), a twentieth of them.
  const size_t places = static_cast<size_t>(room.columns) * static_cast<size_t>(room.rows);
  const size_t support = std::max<size_t>(6, std::min(places / 100, count / 20));
  s.near = region_limit(samples, count, true, support, room);
  s.far = region_limit(samples, count, false, support, room);
  return s;
}
