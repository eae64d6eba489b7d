#include "anaglyph_score.h"

#include <cmath>

namespace {

void linear(const double* decode, const rgb_pixel& p, double v[3]) {
  v[0] = decode[p.r];
  v[1] = decode[p.g];
  v[2] = decode[p.b];
}

}  // namespace

void score_row(const eye_model& eyes, bool left_first, const score_decoding& decode,
               const rgb_pixel* left, const rgb_pixel* right, int view_width,
               const rgb_pixel* anaglyph, int out_width, view_placement placement,
               score_sums* sums) {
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
      const lab seen_first = seen_lab(eyes.first, a), seen_other = seen_lab(eyes.other, a);
      sums->delta_e_first += ciede2000(ideal_lab(eyes.first, first), seen_first);
      sums->delta_e_other += ciede2000(ideal_lab(eyes.other, other), seen_other);
      sums->rivalry += std::fabs(seen_first.l - seen_other.l);
      sums->pixels += 1;
    }
  }
}
