#include "choose_offset.h"

#include <algorithm>

disparity_summary summarise_disparities(float* d, size_t count, size_t textured_blocks) {
  disparity_summary s;
  s.enough = count >= 12 && count * 20 >= textured_blocks;
  if (count == 0) return s;
  std::sort(d, d + count);
  s.center = count % 2 == 1 ? d[count / 2] : 0.5 * (d[count / 2 - 1] + d[count / 2]);
  s.all_negative = d[count - 1] < 0;
  const size_t support = std::max<size_t>(3, count / 100);
  // From the top down, the first disparity with enough matches within one
  // column of it; the median of those matches is the nearest disparity.
  s.near = d[count - 1];
  for (size_t i = count; i-- > 0;) {
    const float* low = std::lower_bound(d, d + count, d[i] - 1.0f);
    const float* high = std::upper_bound(d, d + count, d[i] + 1.0f);
    const size_t cluster = static_cast<size_t>(high - low);
    if (cluster >= support) {
      s.near = low[cluster / 2];
      break;
    }
  }
  return s;
}
