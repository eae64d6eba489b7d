// Samples to linear light and back, by the sRGB transfer functions: decoded
// through a table of every sample value, encoded exactly (the nearest
// sample to the formula's value, found in a table of the values where the
// nearest sample changes).
#pragma once

#include <cstddef>
#include <cstdint>

// s in 0..1: s / 12.92 up to 0.04045, else ((s + 0.055) / 1.055)^2.4.
double srgb_decode(double s);
// x clipped to 0..1: 12.92 x up to 0.0031308, else 1.055 x^(1/2.4) - 0.055.
double srgb_encode(double x);

// The tables for one maxval: decode[v] for every sample v, and the linear
// values above which the nearest sample is v + 1 (thresholds[v], for v below
// maxval), found from a table of bins of linear light, each holding at most
// one threshold.
struct srgb_tables {
  unsigned maxval;
  float* decode;       // maxval + 1 values
  double* thresholds;  // maxval values
  uint16_t* bins;      // bin_count values: the nearest sample at each bin's start
  uint32_t bin_count;
};

// The room the tables need for a maxval, in each array's own elements.
struct srgb_table_sizes {
  size_t decode, thresholds, bins;
};
srgb_table_sizes srgb_table_sizes_for(unsigned maxval);

// Fills the tables (arrays of the sizes above).
void build_srgb_tables(srgb_tables* tables, unsigned maxval, float* decode, double* thresholds,
                       uint16_t* bins);

// The sample nearest to maxval * srgb_encode(x), ties rounding up; x is
// clipped to 0..1 first.
inline uint32_t encode_sample(const srgb_tables& t, double x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return t.maxval;
  uint32_t v = t.bins[static_cast<uint32_t>(x * t.bin_count)];
  // A bin holds at most one threshold: one step at most.
  if (v < t.maxval && x >= t.thresholds[v]) ++v;
  return v;
}
