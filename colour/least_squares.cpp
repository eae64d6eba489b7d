/*
 * Solves the normal equations for the matrix that takes both views' linear RGB to one anaglyph
 * colour: the products are summed over both filters, ata is inverted, and each row of the result
 * is normalised.
 */
#include "least_squares.h"

#include <cmath>

bool least_squares_projection(const display_data& d, projection* p) {
  // A^T A (3 x 3) and A^T blockdiag(C, C) (3 x 6).
  double ata[9] = {}, atb[18] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        ata[3 * i + j] +=
            d.first[3 * k + i] * d.first[3 * k + j] + d.other[3 * k + i] * d.other[3 * k + j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        // Columns 0 to 2 take the first view and 3 to 5 the other; the zero blocks add nothing.
        atb[6 * i + j] += d.first[3 * k + i] * d.display[3 * k + j];
        atb[6 * i + 3 + j] += d.other[3 * k + i] * d.display[3 * k + j];
      }
  // (A^T A)^-1 by cofactors.
  const double* m = ata;
  const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8],
               c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  // This return leaves *p untouched, while the one below may leave it partly filled.
  if (!(std::fabs(det) > 1e-300)) return false;
  const double inv[9] = {
      c0 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
      c1 / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
      c2 / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
  for (int i = 0; i < 3; ++i) {
    double sum = 0;
    for (int j = 0; j < 6; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += inv[3 * i + k] * atb[6 * k + j];
      (*p)[i][j] = v;
      sum += v;
    }
    if (!(std::fabs(sum) > 1e-300)) return false;
    // Each row now sums to 1, so equal greys in both views give that same grey.
    for (int j = 0; j < 6; ++j) (*p)[i][j] /= sum;
  }
  return true;
}
