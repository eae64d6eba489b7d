// Renders a synthetic stereo pair: three textured objects at different depths
// before a textured background, seen from two eye positions a short distance
// apart. Every pixel is a pure function of its position, so the same request
// always gives the same files, and rows are written as they are rendered, so
// any size costs the memory of one row.
//
//   make_stereo_pair [--width W] [--height H] [--depth 8|16]
//                    [--format ppm|pgm|pbm] [--plain] [--disparity-scale S]
//                    [--vertical-shift N] LEFT RIGHT
//
// It prints the true geometry of the pair on one line, in columns and rows:
//   nearest=D background=D median=D vertical=N
// where D is a disparity (column in the left view minus column in the right
// one), median is over the left view's pixels, and vertical is how many rows
// the right view's content sits below the left view's.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct colour {
  double r, g, b;
};

struct options {
  long width = 640;
  long height = 480;
  int depth = 8;
  char family = '6';  // raw PPM; '5' PGM, '4' PBM
  bool plain = false;
  double disparity_scale = 1.0;  // multiplies every layer's disparity
  long vertical_shift = 0;
  const char* left = nullptr;
  const char* right = nullptr;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "make_stereo_pair: %s\n", message.c_str());
  std::exit(1);
}

uint32_t hash2(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^
               seed * 0xcb1ab31fu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}

double lattice(int32_t x, int32_t y, uint32_t seed) { return hash2(x, y, seed) / 4294967295.0; }

// Smooth value noise in 0..1 at scale cells per unit.
double noise(double x, double y, uint32_t seed) {
  double fx = std::floor(x), fy = std::floor(y);
  auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  double tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
  double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

double fractal(double x, double y, uint32_t seed) {
  return 0.5 * noise(x, y, seed) + 0.3 * noise(2 * x, 2 * y, seed + 1) +
         0.2 * noise(4 * x, 4 * y, seed + 2);
}

// Scene coordinates: u across (0..aspect), v down (0..1).
colour background(double u, double v) {
  double n = fractal(u * 9, v * 9, 11);
  bool grid = std::fmod(u * 12 + 100, 1.0) < 0.04 || std::fmod(v * 12 + 100, 1.0) < 0.04;
  double shade = grid ? 0.25 : 0.55 + 0.45 * n;
  return {shade * (0.35 + 0.4 * v), shade * (0.55 + 0.2 * n), shade * (0.8 - 0.3 * v)};
}

struct layer {
  double disparity;  // fraction of the width: the nearer, the larger
  bool (*covers)(double u, double v);
  colour (*paint)(double u, double v);
};

bool in_disc(double u, double v) {
  double du = u - 0.45, dv = v - 0.42;
  return du * du + dv * dv < 0.28 * 0.28;
}
colour paint_disc(double u, double v) {
  double stripe = 0.5 + 0.5 * std::sin((u + 0.6 * v) * 70);
  double n = fractal(u * 30, v * 30, 23);
  return {0.85 * stripe + 0.15 * n, 0.45 + 0.3 * n, 0.2 * stripe};
}

bool in_box(double u, double v) { return u > 0.75 && u < 1.2 && v > 0.5 && v < 0.9; }
colour paint_box(double u, double v) {
  bool check = (static_cast<int>(u * 24) + static_cast<int>(v * 24)) % 2 == 0;
  double n = fractal(u * 40, v * 40, 37);
  return check ? colour{0.95, 0.9 * n + 0.1, 0.2} : colour{0.15, 0.3 + 0.5 * n, 0.9};
}

bool in_ball(double u, double v) {
  double du = u - 0.32, dv = v - 0.72;
  return du * du + dv * dv < 0.14 * 0.14;
}
colour paint_ball(double u, double v) {
  double du = (u - 0.28) / 0.14, dv = (v - 0.68) / 0.14;
  double light = std::fmax(0.15, 1.0 - 0.6 * std::sqrt(du * du + dv * dv));
  double n = fractal(u * 60, v * 60, 41);
  return {light * (0.9 + 0.1 * n), light * 0.85 * n, light * (0.6 + 0.4 * n)};
}

// Nearest first: the first layer that covers a point hides the rest.
constexpr layer scene[] = {
    {0.040, in_ball, paint_ball},
    {0.028, in_box, paint_box},
    {0.016, in_disc, paint_disc},
};

// The layer that a pixel shows (its index in scene), or -1 for the
// background; eye is -1 for the left view, +1 for the right one. The right
// view's content sits vertical_shift rows lower.
int layer_at(long x, long y, const options& o, int eye, double* su, double* v) {
  if (eye > 0) y -= o.vertical_shift;
  double scale = 1.0 / static_cast<double>(o.height > 0 ? o.height : 1);
  double u = (static_cast<double>(x) + 0.5) * scale;
  *v = (static_cast<double>(y) + 0.5) * scale;
  double aspect_width = static_cast<double>(o.width) * scale;
  for (size_t k = 0; k < sizeof scene / sizeof scene[0]; ++k) {
    // A nearer point shifts further between the eyes.
    *su = u + eye * 0.5 * scene[k].disparity * o.disparity_scale * aspect_width;
    if (scene[k].covers(*su, *v)) return static_cast<int>(k);
  }
  *su = u;
  return -1;
}

colour render(long x, long y, const options& o, int eye) {
  double su, v;
  const int k = layer_at(x, y, o, eye, &su, &v);
  return k >= 0 ? scene[k].paint(su, v) : background(su, v);
}

// Disparity in columns: a layer at fraction d of the width shifts by d W.
double disparity_of(int layer, const options& o) {
  return layer < 0 ? 0.0
                   : scene[layer].disparity * o.disparity_scale * static_cast<double>(o.width);
}

void print_truth(const options& o) {
  // How many left-view pixels show each layer, for the median.
  long long count[sizeof scene / sizeof scene[0] + 1] = {};
  for (long y = 0; y < o.height; ++y) {
    for (long x = 0; x < o.width; ++x) {
      double su, v;
      ++count[layer_at(x, y, o, -1, &su, &v) + 1];
    }
  }
  // Disparities in increasing order: background, then the layers far to near.
  const long long half = (static_cast<long long>(o.width) * o.height + 1) / 2;
  long long seen = count[0];
  double median = 0.0;
  for (int k = static_cast<int>(sizeof scene / sizeof scene[0]) - 1; seen < half && k >= 0; --k) {
    seen += count[k + 1];
    median = disparity_of(k, o);
  }
  std::printf("nearest=%.2f background=%.2f median=%.2f vertical=%ld\n", disparity_of(0, o),
              disparity_of(-1, o), median, o.vertical_shift);
}

uint32_t quantise(double value, uint32_t maxval) {
  double clamped = std::fmin(1.0, std::fmax(0.0, value));
  return static_cast<uint32_t>(std::lround(clamped * maxval));
}

void put_sample(std::vector<unsigned char>& out, uint32_t value, int depth) {
  if (depth == 16) out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value));
}

void write_view(const options& o, const char* path, int eye) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) fail(std::string("cannot create ") + path + ": " + std::strerror(errno));
  const uint32_t maxval = o.depth == 16 ? 65535 : 255;
  const char magic = o.plain ? static_cast<char>(o.family - 3) : o.family;
  if (o.family == '4')
    std::fprintf(f, "P%c\n%ld %ld\n", magic, o.width, o.height);
  else
    std::fprintf(f, "P%c\n%ld %ld\n%u\n", magic, o.width, o.height, maxval);
  static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<unsigned char> out;
  std::vector<uint32_t> samples;
  for (long y = 0; y < o.height; ++y) {
    out.clear();
    samples.clear();
    for (long x = 0; x < o.width; ++x) {
      colour c = render(x, y, o, eye);
      double grey = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
      if (o.family == '6') {
        samples.push_back(quantise(c.r, maxval));
        samples.push_back(quantise(c.g, maxval));
        samples.push_back(quantise(c.b, maxval));
      } else if (o.family == '5') {
        samples.push_back(quantise(grey, maxval));
      } else {
        // Ordered dither; 1 is black.
        samples.push_back(grey * 16 < bayer[y % 4][x % 4] + 0.5 ? 1 : 0);
      }
    }
    if (o.plain) {
      std::string line;
      for (size_t i = 0; i < samples.size(); ++i) {
        std::string text = std::to_string(samples[i]);
        if (!line.empty() && line.size() + 1 + text.size() > 70) {
          std::fprintf(f, "%s\n", line.c_str());
          line.clear();
        }
        if (!line.empty() && o.family != '4') line += ' ';
        line += text;
      }
      std::fprintf(f, "%s\n", line.c_str());
      continue;
    }
    if (o.family == '4') {
      out.assign(static_cast<size_t>((o.width + 7) / 8), 0);
      for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0) out[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
    } else {
      for (uint32_t s : samples) put_sample(out, s, o.depth);
    }
    std::fwrite(out.data(), 1, out.size(), f);
  }
  if (std::fflush(f) != 0 || std::ferror(f) != 0 || std::fclose(f) != 0)
    fail(std::string("error writing ") + path);
}

long parse_count(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1000000)
    fail(std::string("bad ") + what + " '" + text + "' (expected 0..1000000)");
  return value;
}

options parse(int argc, char** argv) {
  options o;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail("option " + a + " needs a value");
      return argv[++i];
    };
    // --name=value is --name value.
    const size_t equals = a.find('=');
    if (a.rfind("--", 0) == 0 && equals != std::string::npos) {
      static std::vector<std::string> values;
      values.push_back(a.substr(equals + 1));
      argv[i] = values.back().data();
      a = a.substr(0, equals);
      --i;
    }
    if (a == "--width") {
      o.width = parse_count(value(), "width");
    } else if (a == "--height") {
      o.height = parse_count(value(), "height");
    } else if (a == "--depth") {
      std::string d = value();
      if (d != "8" && d != "16") fail("depth must be 8 or 16");
      o.depth = d == "8" ? 8 : 16;
    } else if (a == "--format") {
      std::string f = value();
      if (f == "ppm")
        o.family = '6';
      else if (f == "pgm")
        o.family = '5';
      else if (f == "pbm")
        o.family = '4';
      else
        fail("format must be ppm, pgm or pbm");
    } else if (a == "--disparity-scale") {
      const char* text = value();
      char* end = nullptr;
      o.disparity_scale = std::strtod(text, &end);
      if (end == text || *end != '\0' || !(o.disparity_scale >= 0 && o.disparity_scale <= 10))
        fail(std::string("bad disparity scale '") + text + "' (expected 0..10)");
    } else if (a == "--vertical-shift") {
      const char* text = value();
      char* end = nullptr;
      o.vertical_shift = std::strtol(text, &end, 10);
      if (end == text || *end != '\0' || o.vertical_shift < -100000 || o.vertical_shift > 100000)
        fail(std::string("bad vertical shift '") + text + "' (expected -100000..100000)");
    } else if (a == "--plain") {
      o.plain = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2)
    fail(
        "usage: make_stereo_pair [--width W] [--height H] [--depth 8|16] "
        "[--format ppm|pgm|pbm] [--plain] [--disparity-scale S] [--vertical-shift N] LEFT RIGHT");
  o.left = files[0];
  o.right = files[1];
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  options o = parse(argc, argv);
  write_view(o, o.left, -1);
  write_view(o, o.right, +1);
  print_truth(o);
  return 0;
}
