#include "pnm_fixture.h"

#include <string>

bool operator==(const rgb_pixel& a, const rgb_pixel& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

std::string encode_pnm(const test_image& image, char magic) {
  const bool bitmap = magic == '1' || magic == '4';
  const bool grey = magic == '2' || magic == '5';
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
      unsigned r = (seed * 2654435761u >> 7) % (maxval + 1);
      unsigned g = (seed * 40503u + 11) % (maxval + 1);
      unsigned b = (seed * 69069u + 3) % (maxval + 1);
      if (x == 0 && y == 0) r = g = b = 0;
      if (x == width - 1 && y == height - 1) r = g = b = maxval;
      image.pixels.push_back(grey ? rgb_pixel{r, r, r} : rgb_pixel{r, g, b});
    }
  }
  return image;
}

test_image read_with_library(const std::string& path, int* format) {
  pm_stream* in = pm_openr(path.c_str());
  test_image image;
  int code;
  ppm_readppminit(in, &image.width, &image.height, &image.maxval, &code);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y)
    ppm_readppmrow(in, image.pixels.data() + static_cast<size_t>(y) * image.width, image.width,
                   image.maxval, code);
  pm_close(in);
  if (format != nullptr) *format = code;
  return image;
}
