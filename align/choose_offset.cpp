#include "choose_offset.h"

#include <algorithm>

namespace {

// The median of the matches within one column of d[i], when they are
// enough to count as a cluster.
bool cluster_at(const float* d, size_t count, size_t i, size_t support, double* centre) {
  const float* low = std::lower_bound(d, d + count, d[i] - 1.0f);
  const float* high = std::upper_bound(d, d + count, d[i] + 1.0f);
  const size_t cluster = static_cast<size_t>(high - low);
  if (cluster < support) return false;
  *centre = low[cluster / 2];
  return true;
}

}  // namespace

disparity_summary summarise_disparities(float* d, size_t count, size_t textured_blocks) {
  disparity_summary s;
  s.enough = count >= 12 && count * 20 >= textured_blocks;
  if (count == 0) return s;
  std::sort(d, d + count);
  s.center = count % 2 == 1 ? d[count / 2] : 0.5 * (d[count / 2 - 1] + d[count / 2]);
  const size_t support = std::max<size_t>(3, count / 200);
  // From the top down (the bottom up), the first disparity with enough
  // matches within one column of it.
  s.near = d[count - 1];
  for (size_t i = count; i-- > 0;)
    if (cluster_at(d, count, i, support, &s.near)) break;
  s.far = d[0];
  for (size_t i = 0; i < count; ++i)
    if (cluster_at(d, count, i, support, &s.far)) break;
  s.all_negative = s.near < 0;
  return s;
}
