/*
 * Makes test pictures, turns them into PNM bytes and back, and works out the anaglyph a pair
 * should give. The encoder, the raw PPM parser and the two expected-anaglyph functions use plain
 * arithmetic on test_image, so a result can be held against them without relying on the code under
 * test; read_with_library is the exception and goes through the library's own reader. Pixels lie
 * row by row, at index y * width + x, throughout. Nothing is shared between calls, and unusable
 * input to the readers or the comparison throws.
 */
#include "pnm_fixture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

bool operator==(const rgb_pixel& a, const rgb_pixel& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

std::string encode_pnm(const test_image& image, char magic) {
  const bool bitmap = magic == '1' || magic == '4';
  const bool grey = magic == '2' || magic == '5';
  // The forms come in pairs three apart: '1' and '4' bitmap, '2' and '5' grey, '3' and '6' colour.
  // The later one of each pair is the raw form.
  const bool raw = magic >= '4';
  std::string out = std::string("P") + magic + "\n" + std::to_string(image.width) + " " +
                    std::to_string(image.height) + "\n";
  if (!bitmap) out += std::to_string(image.maxval) + "\n";
  for (int y = 0; y < image.height; ++y) {
    unsigned char bits = 0;
    for (int x = 0; x < image.width; ++x) {
      const rgb_pixel& p = image.pixels[static_cast<size_t>(y) * image.width + x];
      if (bitmap) {
        unsigned black = p.r == 0 ? 1 : 0;
        if (raw) {
          // Pixels fill a byte from its top bit down, and the last byte of a row is written even
          // when part full, so each row starts on a new byte. A black row of 10 pixels becomes
          // 0xff 0xc0.
          bits = static_cast<unsigned char>(bits | black << (7 - x % 8));
          if (x % 8 == 7 || x == image.width - 1) {
            out += static_cast<char>(bits);
            bits = 0;
          }
        } else {
          out += black ? '1' : '0';
        }
        continue;
      }
      const unsigned samples[3] = {p.r, p.g, p.b};
      for (int c = 0; c < (grey ? 1 : 3); ++c) {
        if (!raw) {
          out += std::to_string(samples[c]) + " ";
        } else if (image.maxval > 255) {
          // Two-byte samples go high byte first, as PNM requires: 513 is written as 2, then 1.
          out += static_cast<char>(samples[c] >> 8);
          out += static_cast<char>(samples[c] & 0xff);
        } else {
          out += static_cast<char>(samples[c]);
        }
      }
    }
    if (!raw) out += "\n";
  }
  return out;
}

test_image sample_picture(int width, int height, unsigned maxval, bool grey) {
  test_image image{width, height, maxval, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Corners take 0 and maxval; the rest spreads over the range.
      unsigned seed = static_cast<unsigned>(x * 7 + y * 13);
      // Unsigned products wrap in a defined way, so the picture is the same on each run. With
      // maxval 255, the pixel at x = 1, y = 0 has seed 7 and becomes (167, 140, 158), unless it is
      // the last corner.
      unsigned r = (seed * 2654435761u >> 7) % (maxval + 1);
      unsigned g = (seed * 40503u + 11) % (maxval + 1);
      unsigned b = (seed * 69069u + 3) % (maxval + 1);
      if (x == 0 && y == 0) r = g = b = 0;
      // This comes after the zero corner, so in a picture of one pixel, which is both corners,
      // maxval wins.
      if (x == width - 1 && y == height - 1) r = g = b = maxval;
      image.pixels.push_back(grey ? rgb_pixel{r, r, r} : rgb_pixel{r, g, b});
    }
  }
  return image;
}

test_image read_with_library(const std::string& path, int* format) {
  pm_context* ctx = pm_newcontext();
  pm_stream* in = nullptr;
  // Turns a failed status into an exception after releasing what was acquired. The message is
  // copied before the context is freed, and the stream is closed only if the open got as far as
  // setting it.
  const auto check = [&](pm_status status) {
    if (status == pm_ok) return;
    const std::string why = pm_failure(ctx);
    if (in != nullptr) pm_closestream(in);
    pm_freecontext(ctx);
    throw std::runtime_error(why);
  };
  check(pm_openread(ctx, path.c_str(), &in));
  test_image image;
  pm_header h;
  check(ppm_readheader(in, &h));
  image.width = h.width;
  image.height = h.height;
  image.maxval = h.maxval;
  // The whole raster is allocated first because each row is read straight into its place in the
  // vector.
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y)
    check(ppm_readrow(in, image.pixels.data() + static_cast<size_t>(y) * image.width, image.width));
  pm_closestream(in);
  pm_freecontext(ctx);
  if (format != nullptr) *format = h.format;
  return image;
}

double mean_sample_difference(const test_image& a, const test_image& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
    throw std::invalid_argument("pictures of different sizes compared");
  double sum = 0;
  // Samples are unsigned, so the conversion to double comes before the subtraction; otherwise 3 -
  // 5 would wrap to a huge number instead of giving -2.
  for (size_t i = 0; i < a.pixels.size(); ++i)
    sum += std::abs(static_cast<double>(a.pixels[i].r) - b.pixels[i].r) +
           std::abs(static_cast<double>(a.pixels[i].g) - b.pixels[i].g) +
           std::abs(static_cast<double>(a.pixels[i].b) - b.pixels[i].b);
  // The divisor counts three samples a pixel: one pixel off by 3 in red alone gives 1.0. Pictures
  // without pixels give 0 rather than 0 / 0.
  return a.pixels.empty() ? 0 : sum / (3.0 * static_cast<double>(a.pixels.size()));
}

test_image parse_raw_ppm(const std::string& bytes) {
  test_image image;
  size_t pos = 0;
  auto number = [&]() {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    long value = 0;
    size_t start = pos;
    while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])))
      value = value * 10 + (bytes[pos++] - '0');
    if (pos == start) throw std::runtime_error("not a raw PPM header");
    return value;
  };
  if (bytes.compare(0, 2, "P6") != 0) throw std::runtime_error("not a raw PPM");
  pos = 2;
  image.width = static_cast<int>(number());
  image.height = static_cast<int>(number());
  image.maxval = static_cast<unsigned>(number());
  // Exactly one whitespace byte ends the header. Skipping more would eat raster bytes whose value
  // happens to be that of a space or newline.
  ++pos;
  const size_t sample_bytes = image.maxval > 255 ? 2 : 1;
  const size_t count = static_cast<size_t>(image.width) * image.height;
  // The raster must fill the rest exactly, so both a cut-off file and trailing bytes throw. A 2 by
  // 1 picture with maxval 65535 needs 12 bytes.
  if (bytes.size() - pos != count * 3 * sample_bytes)
    throw std::runtime_error("raw PPM raster has the wrong size");
  auto sample = [&](size_t index) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
    return sample_bytes == 1 ? unsigned{p[index]} : unsigned{p[2 * index]} << 8 | p[2 * index + 1];
  };
  for (size_t i = 0; i < count; ++i)
    image.pixels.push_back({sample(3 * i), sample(3 * i + 1), sample(3 * i + 2)});
  return image;
}

namespace {

uint32_t brightness(const rgb_pixel& p, unsigned maxval) {
  // Up to maxval 255 the weights are whole numbers that add up to 256 and the result is cut, so
  // white stays 255 and pure red gives 77 * 255 / 256 = 76. Above that, decimal weights that add
  // up to 1 are used and the result is rounded.
  if (maxval <= 255) return (77 * p.r + 150 * p.g + 29 * p.b) / 256;
  return static_cast<uint32_t>(0.2989 * p.r + 0.5866 * p.g + 0.1145 * p.b + 0.5);
}

}  // namespace

test_image expected_anaglyph(const test_image& left, const test_image& right, int offset) {
  test_image out{left.width, left.height, left.maxval, {}};
  const int half = offset / 2;
  for (int y = 0; y < left.height; ++y) {
    for (int k = 0; k < left.width; ++k) {
      const size_t row = static_cast<size_t>(y) * left.width;
      // With offset 5, half is 2, so output column 3 takes right column 0 and left column 5. Only
      // the bounds that an offset of zero or more can cross are checked, so the offset must not be
      // negative; both views must have one size.
      const int right_index = k + half - offset;
      const int left_index = k + half;
      uint32_t red =
          right_index >= 0 ? brightness(right.pixels[row + right_index], left.maxval) : 0;
      uint32_t green =
          left_index < left.width ? brightness(left.pixels[row + left_index], left.maxval) : 0;
      out.pixels.push_back({red, green, green});
    }
  }
  return out;
}

test_image expected_mixed_anaglyph(const test_image& left, const test_image& right, int offset,
                                   const mix_definition& mix) {
  const int width = left.width, height = left.height;
  // Where output column k finds each view, before any crop.
  const int magnitude = offset < 0 ? -offset : offset;
  // left_shift - right_shift equals the offset for either sign: 5 gives 2 and -3, and -5 gives -2
  // and 3.
  const int left_shift = offset >= 0 ? offset / 2 : -(magnitude / 2);
  const int right_shift = offset >= 0 ? offset / 2 - offset : magnitude - magnitude / 2;
  const int vertical_magnitude = mix.vertical < 0 ? -mix.vertical : mix.vertical;
  // With width 10 and offset 5, cropping leaves 5 columns starting at 3, which take left columns 5
  // to 9 and right columns 0 to 4.
  const int out_width = mix.crop ? width - magnitude : width;
  const int out_height = mix.crop ? height - vertical_magnitude : height;
  // The first column and row that both views reach.
  const int first_column = mix.crop ? std::max(0, std::max(-left_shift, -right_shift)) : 0;
  // A negative vertical makes the first right rows unreachable: -2 starts at left row 2 and right
  // row 0. A positive one starts at 0 and loses rows at the bottom through out_height.
  const int first_row = mix.crop ? std::max(0, -mix.vertical) : 0;
  test_image out{out_width, out_height, left.maxval, {}};
  const rgb_pixel black{0, 0, 0};
  auto grey = [&](rgb_pixel p, bool make_grey) {
    if (!make_grey) return p;
    const uint32_t y = brightness(p, left.maxval);
    return rgb_pixel{y, y, y};
  };
  for (int oy = 0; oy < out_height; ++oy) {
    const int y = oy + first_row;
    const int right_y = y + mix.vertical;
    for (int ok = 0; ok < out_width; ++ok) {
      const int k = ok + first_column;
      const int left_index = k + left_shift;
      const int right_index = k + right_shift;
      // Only the column is tested here, because y stays inside the left view with or without a
      // crop; right_y can leave the right view.
      const bool has_left = left_index >= 0 && left_index < width;
      const bool has_right =
          right_index >= 0 && right_index < width && right_y >= 0 && right_y < height;
      const rgb_pixel l =
          has_left ? left.pixels[static_cast<size_t>(y) * width + left_index] : black;
      const rgb_pixel r =
          has_right ? right.pixels[static_cast<size_t>(right_y) * width + right_index] : black;
      // The swap is applied before the greying, so grey_first and grey_other follow the filter and
      // not the left or right view.
      const rgb_pixel first = grey(mix.swap ? l : r, mix.grey_first);
      const rgb_pixel other = grey(mix.swap ? r : l, mix.grey_other);
      const long long in[6] = {first.r, first.g, first.b, other.r, other.g, other.b};
      uint32_t sample[3];
      for (int c = 0; c < 3; ++c) {
        long long sum = 0;
        for (int j = 0; j < 6; ++j) sum += mix.coefficients[c][j] * in[j];
        // Floor division by 65536, written without shifting a negative value.
        long long value = sum >= 0 ? sum / 65536 : -((-sum + 65535) / 65536);
        // A sum of -1 floors to -1 and is then raised to 0; sums above the range stop at maxval.
        value = std::clamp(value, 0LL, static_cast<long long>(left.maxval));
        sample[c] = static_cast<uint32_t>(value);
      }
      out.pixels.push_back({sample[0], sample[1], sample[2]});
    }
  }
  return out;
}
