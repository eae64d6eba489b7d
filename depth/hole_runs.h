// The runs of a row's places that have no disparity, each with the place
// it is filled from: the farther (the smaller disparity) of the two places
// beside it, or the one there is (-1 where the run is the whole row). What
// a near thing hides, or what matching could not tell, is the background.
#pragma once

template <typename value_t, typename fill_t>
void for_each_hole_run(const value_t* disparity, int width, value_t hole, fill_t fill) {
  for (int x = 0; x < width;) {
    if (disparity[x] != hole) {
      ++x;
      continue;
    }
    int end = x;
    while (end < width && disparity[end] == hole) ++end;
    int from = -1;
    if (x > 0 && end < width)
      from = disparity[x - 1] <= disparity[end] ? x - 1 : end;
    else if (x > 0)
      from = x - 1;
    else if (end < width)
      from = end;
    fill(x, end, from);
    x = end;
  }
}
