// Median cut: the colour cube's occupied bins split again and again, each
// time the box whose pixels spread widest (its longest side times its
// pixel count) at the median of that side, until there are 256 boxes; each
// box's colour is the mean of its pixels.
#include <algorithm>
#include <vector>

#include "animation.h"

namespace {

struct colour_bin_total {
  uint64_t count = 0;
  uint64_t sum[3] = {};
};

struct palette_box {
  int first = 0, last = 0;  // into the sorted list of occupied bins
  uint64_t count = 0;
  int longest = 0;  // 0 red, 1 green, 2 blue
  int spread = 0;
};

int bin_sample(int bin, int channel) { return bin >> (10 - 5 * channel) & 31; }

void measure_box(const std::vector<int>& bins, const std::vector<colour_bin_total>& totals,
                 palette_box* box) {
  int low[3] = {31, 31, 31}, high[3] = {0, 0, 0};
  box->count = 0;
  for (int i = box->first; i < box->last; ++i) {
    box->count += totals[bins[i]].count;
    for (int c = 0; c < 3; ++c) {
      low[c] = std::min(low[c], bin_sample(bins[i], c));
      high[c] = std::max(high[c], bin_sample(bins[i], c));
    }
  }
  box->longest = 0;
  for (int c = 1; c < 3; ++c)
    if (high[c] - low[c] > high[box->longest] - low[box->longest]) box->longest = c;
  box->spread = high[box->longest] - low[box->longest];
}

// Splits box at the pixel median of its longest side; the upper part
// becomes upper.
void split_box(std::vector<int>& bins, const std::vector<colour_bin_total>& totals,
               palette_box* box, palette_box* upper) {
  const int channel = box->longest;
  std::sort(bins.begin() + box->first, bins.begin() + box->last, [&](int a, int b) {
    return bin_sample(a, channel) != bin_sample(b, channel)
               ? bin_sample(a, channel) < bin_sample(b, channel)
               : a < b;
  });
  uint64_t seen = 0;
  int at = box->first;
  while (at < box->last - 1 && seen + totals[bins[at]].count <= box->count / 2)
    seen += totals[bins[at++]].count;
  if (at == box->first) ++at;
  upper->first = at;
  upper->last = box->last;
  box->last = at;
  measure_box(bins, totals, box);
  measure_box(bins, totals, upper);
}

}  // namespace

void make_palette(const animation_frames& frames, gif_palette* palette) {
  std::vector<colour_bin_total> totals(32768);
  const size_t pixels = static_cast<size_t>(frames.width) * frames.height * frames.count;
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = frames.rgb + 3 * i;
    colour_bin_total& t = totals[colour_bin(p)];
    ++t.count;
    for (int c = 0; c < 3; ++c) t.sum[c] += p[c];
  }
  std::vector<int> bins;
  for (int b = 0; b < 32768; ++b)
    if (totals[b].count > 0) bins.push_back(b);
  std::vector<palette_box> boxes(1);
  boxes[0].last = static_cast<int>(bins.size());
  measure_box(bins, totals, &boxes[0]);
  while (boxes.size() < 256) {
    size_t widest = boxes.size();
    uint64_t widest_weight = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const uint64_t weight = boxes[i].count * static_cast<uint64_t>(boxes[i].spread);
      if (boxes[i].last - boxes[i].first > 1 && weight > widest_weight) {
        widest = i;
        widest_weight = weight;
      }
    }
    if (widest == boxes.size()) break;
    palette_box upper;
    split_box(bins, totals, &boxes[widest], &upper);
    boxes.push_back(upper);
  }
  palette->size = 0;
  for (const palette_box& box : boxes) {
    uint64_t count = 0, sum[3] = {};
    for (int i = box.first; i < box.last; ++i) {
      count += totals[bins[i]].count;
      for (int c = 0; c < 3; ++c) sum[c] += totals[bins[i]].sum[c];
    }
    if (count == 0) continue;
    for (int c = 0; c < 3; ++c)
      palette->colours[palette->size][c] = static_cast<unsigned char>((sum[c] + count / 2) / count);
    ++palette->size;
  }
  // Each occupied bin to its nearest palette colour (by its own mean), so
  // a colour at a box's edge goes to the closer box.
  for (const int b : bins) {
    const colour_bin_total& t = totals[b];
    int mean[3];
    for (int c = 0; c < 3; ++c) mean[c] = static_cast<int>((t.sum[c] + t.count / 2) / t.count);
    int best = 0;
    int best_distance = 1 << 30;
    for (int i = 0; i < palette->size; ++i) {
      int d = 0;
      for (int c = 0; c < 3; ++c) {
        const int e = mean[c] - palette->colours[i][c];
        d += e * e;
      }
      if (d < best_distance) {
        best_distance = d;
        best = i;
      }
    }
    palette->index_of[b] = static_cast<uint8_t>(best);
  }
}
