/*
 * Scores an anaglyph row against the two views it was made from, adding to running sums and
 * optionally drawing each pixel's scores. Samples are decoded to linear light, the views are
 * assigned to the filters by left_first, and the anaglyph is passed through the leak model if
 * there is one. Each eye's ideal and seen colours are then compared in L*a*b*. Only sums and a
 * pixel count are kept, so the caller divides, and must allow for a count of zero.
 */
#include "anaglyph_score.h"

#include <cmath>
#include <cstdint>

namespace {

void linear(const double* decode, const rgb_pixel& p, double v[3]) {
  v[0] = decode[p.r];
  v[1] = decode[p.g];
  v[2] = decode[p.b];
}

// What the eye behind the first (or the other) filter receives of linear
// a under the leak: its filter's channels with the other's light added.
void leaked(const crosstalk_cancel& leak, bool first_eye, const double a[3], double out[3]) {
  double seen[3];
  seen_through_leak(leak, a, seen);
  // With only red behind the first filter, the first eye gets the leaked red and the plain green
  // and blue.
  for (int k = 0; k < 3; ++k) out[k] = leak.first_channels[k] == first_eye ? seen[k] : a[k];
}

// At 5 levels a unit, 12.4 becomes 62, and 51 or more saturates at 255.
uint32_t map_level(double value) {
  return static_cast<uint32_t>(std::lround(std::fmin(255.0, value * map_levels_per_unit)));
}

}  // namespace

void score_row(const eye_model& eyes, bool left_first, const score_decoding& decode,
               const rgb_pixel* left, const rgb_pixel* right, int view_width,
               const rgb_pixel* anaglyph, int out_width, view_placement placement, score_sums* sums,
               const crosstalk_cancel* leak, rgb_pixel* map) {
  // Cleared before the early return below, so that a row without a right view still comes out
  // black.
  if (map != nullptr)
    for (int k = 0; k < out_width; ++k) map[k] = {0, 0, 0};
  if (right == nullptr) return;
  view_span spans[5];
  const int count = view_spans(placement, view_width, out_width, spans);
  for (int s = 0; s < count; ++s) {
    const view_span& span = spans[s];
    if (!span.left || !span.right) continue;
    for (int k = span.begin; k < span.end; ++k) {
      double l[3], r[3], a[3];
      linear(decode.views, left[k + placement.left_from], l);
      linear(decode.views, right[k + placement.right_from], r);
      linear(decode.anaglyph, anaglyph[k], a);
      const double* first = left_first ? l : r;
      const double* other = left_first ? r : l;
      // Without a leak both eyes receive the same light, and only their eye models differ.
      double a_first[3] = {a[0], a[1], a[2]}, a_other[3] = {a[0], a[1], a[2]};
      if (leak != nullptr) {
        leaked(*leak, true, a, a_first);
        leaked(*leak, false, a, a_other);
      }
      const lab seen_first = seen_lab(eyes.first, a_first);
      const lab seen_other = seen_lab(eyes.other, a_other);
      const double error_first = ciede2000(ideal_lab(eyes.first, first), seen_first);
      const double error_other = ciede2000(ideal_lab(eyes.other, other), seen_other);
      const double rivalry = std::fabs(seen_first.l - seen_other.l);
      sums->delta_e_first += error_first;
      sums->delta_e_other += error_other;
      sums->rivalry += rivalry;
      sums->pixels += 1;
      if (map != nullptr)
        map[k] = {map_level(error_first), map_level(error_other), map_level(rivalry)};
    }
  }
}
