#include "srgb.h"

#include <cmath>

double srgb_decode(double s) {
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double srgb_encode(double x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 1;
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

namespace {

// Where the encoding reaches y: the inverse of srgb_encode, with its own
// knee (12.92 x 0.0031308), not the decoding's (0.04045).
double encode_inverse(double y) {
  return y <= 12.92 * 0.0031308 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4);
}

// The bins must be narrower than the closest two thresholds, which lie on
// the linear part of the curve, 1 / (12.92 maxval) apart: half that, and a
// power of two. (At 16 bits, two million bins of two bytes.)
uint32_t bins_for(unsigned maxval) {
  uint32_t bins = 256;
  while (bins < 2 * 12.92 * maxval) bins *= 2;
  return bins;
}

}  // namespace

srgb_table_sizes srgb_table_sizes_for(unsigned maxval) {
  return {static_cast<size_t>(maxval) + 1, maxval, bins_for(maxval)};
}

void build_srgb_tables(srgb_tables* t, unsigned maxval, float* decode, double* thresholds,
                       uint16_t* bins) {
  *t = {maxval, decode, thresholds, bins, bins_for(maxval)};
  for (unsigned v = 0; v <= maxval; ++v)
    decode[v] = static_cast<float>(srgb_decode(static_cast<double>(v) / maxval));
  // The nearest sample to maxval * encode(x) is v + 1 from here on.
  for (unsigned v = 0; v < maxval; ++v) thresholds[v] = encode_inverse((v + 0.5) / maxval);
  unsigned v = 0;
  for (uint32_t b = 0; b < t->bin_count; ++b) {
    const double start = static_cast<double>(b) / t->bin_count;
    while (v < maxval && start >= thresholds[v]) ++v;
    bins[b] = static_cast<uint16_t>(v);
  }
}
