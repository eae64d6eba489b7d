// The colour science's parts against published numbers: the least-squares
// matrices of the data's sources, the 34 CIEDE2000 pairs of Sharma, Wu and
// Dalal; and the sRGB encoding's tables against the formula at every depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "cielab.h"
#include "display.h"
#include "least_squares.h"
#include "srgb.h"

namespace {

// The classic red/cyan matrix for the CRT and Reel3D No. 7003 glasses, and
// the Uniform Metric paper's for its LCD (to five places).
constexpr double classic_crt[3][6] = {
    {0.4561, 0.500484, 0.176381, -0.0434706, -0.0879388, -0.00155529},
    {-0.0400822, -0.0378246, -0.0157589, 0.378476, 0.73364, -0.0184503},
    {-0.0152161, -0.0205971, -0.00546856, -0.0721527, -0.112961, 1.2264}};
constexpr double uniform_metric_lcd[3][6] = {
    {0.41543, 0.47098, 0.16692, -0.01092, -0.03642, -0.006},
    {-0.04582, -0.04843, -0.02573, 0.37565, 0.73328, 0.01105},
    {-0.05465, -0.06152, 0.01284, -0.06513, -0.12867, 1.29712}};

TEST(least_squares, reproduces_the_published_matrices) {
  const struct {
    const display_data* data;
    const double (*published)[6];
    double within;
  } cases[] = {{&crt_reel3d_7003, classic_crt, 5e-6},
               {&lcd_uniform_metric, uniform_metric_lcd, 6e-6}};
  for (const auto& c : cases) {
    projection p;
    ASSERT_TRUE(least_squares_projection(*c.data, &p));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(p[i][j], c.published[i][j], c.within) << i << "," << j;
  }
}

TEST(ciede2000, meets_the_published_test_pairs) {
  std::ifstream file(TESTS_DIR "/data/ciede2000-sharma-pairs.txt");
  ASSERT_TRUE(file) << "the pairs file";
  std::string line;
  int pairs = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    lab first, second;
    double published;
    ASSERT_TRUE(in >> first.l >> first.a >> first.b >> second.l >> second.a >> second.b >>
                published)
        << line;
    // The published values have four places.
    EXPECT_NEAR(ciede2000(first, second), published, 1e-4) << line;
    EXPECT_NEAR(ciede2000(second, first), published, 1e-4) << line;
    ++pairs;
  }
  EXPECT_EQ(pairs, 34);
}

// The formula's own nearest sample, computed directly.
unsigned nearest_sample(double x, unsigned maxval) {
  x = std::clamp(x, 0.0, 1.0);
  const double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
  return static_cast<unsigned>(std::floor(s * maxval + 0.5));
}

TEST(srgb_encoding, is_the_nearest_sample_at_every_depth) {
  for (unsigned maxval : {1u, 100u, 255u, 1000u, 4095u, 65535u}) {
    const srgb_table_sizes sizes = srgb_table_sizes_for(maxval);
    std::vector<float> decode(sizes.decode);
    std::vector<double> thresholds(sizes.thresholds);
    std::vector<uint16_t> bins(sizes.bins);
    srgb_tables t;
    build_srgb_tables(&t, maxval, decode.data(), thresholds.data(), bins.data());
    // Either side of where the nearest sample changes, and a sweep.
    std::vector<double> xs = {-1, 0, 1, 2, 1e-12, 0.0031308, 0.5};
    for (unsigned v = 0; v < maxval; ++v) {
      const double y = (v + 0.5) / maxval;
      const double at = y <= 12.92 * 0.0031308 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4);
      xs.insert(xs.end(), {at * (1 - 1e-9), at * (1 + 1e-9)});
    }
    for (int k = 0; k <= 100000; ++k) xs.push_back(k / 100000.0);
    for (double x : xs)
      ASSERT_EQ(encode_sample(t, x), nearest_sample(x, maxval)) << maxval << " " << x;
  }
}

}  // namespace
