// Test images and an encoder of the six PNM forms that shares no code with
// the library, so that reading tests compare against an outside truth.
#pragma once

#include <string>
#include <vector>

#include "corvane.h"

struct test_image {
  int width = 0;
  int height = 0;
  unsigned maxval = 255;
  std::vector<rgb_pixel> pixels;  // row by row
};

// Two forms of one family to pair in a test: the files' magic characters
// and their maxval, with a name for the test.
struct pnm_pair_form {
  const char* name;
  char left_magic, right_magic;
  unsigned maxval;
};

// Encodes image with magic '1'..'6'. PGM forms use the red sample as grey;
// PBM forms write sample 0 as black (bit 1) and anything else as white.
std::string encode_pnm(const test_image& image, char magic);

// A small picture with varied samples: values pin rounding and byte order.
test_image sample_picture(int width, int height, unsigned maxval, bool grey);

// Reads a whole image with the library in this process.
test_image read_with_library(const std::string& path, int* format = nullptr);

bool operator==(const rgb_pixel& a, const rgb_pixel& b);

// Parses a raw PPM with a comment-free header, as this project and most tools
// write it, without the library: the outside view of an output.
test_image parse_raw_ppm(const std::string& bytes);

// The mean absolute difference of two pictures of one size, per sample;
// pictures of different sizes throw.
double mean_sample_difference(const test_image& a, const test_image& b);

// The anaglyph of a pair, computed straight from the definition: brightness
// by the weights (multiplied, not looked up), columns by index arithmetic.
test_image expected_anaglyph(const test_image& left, const test_image& right, int offset);

// The anaglyph of a colour method, straight from its definition: views made
// grey where asked (by the weights, as above), each view moved as the offset
// says and black where it does not reach, then for each output channel the
// six products with coefficients[channel][0..5] (the first-named filter's
// view, then the other) summed in 64 bits, floored by 2^16 and clamped.
struct mix_definition {
  long long coefficients[3][6];
  bool swap = false;  // the left view is behind the first-named filter
  bool grey_first = false, grey_other = false;
  // Output row y takes left row y and right row y + vertical; crop leaves
  // out the columns and rows that only one view reaches. A negative offset
  // moves the left view right by half its magnitude, the right view left by
  // the rest.
  int vertical = 0;
  bool crop = false;
};
test_image expected_mixed_anaglyph(const test_image& left, const test_image& right, int offset,
                                   const mix_definition& mix);
