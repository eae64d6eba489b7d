/*
 * Converts XYZ to L*a*b* and measures the CIEDE2000 difference of two such colours. The difference
 * is built from lightness, chroma and hue terms, each divided by a weight taken from the pair's
 * means, plus a cross term of chroma and hue. Hues are kept in degrees and converted only for the
 * trigonometric calls.
 */
#include "cielab.h"

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

double degrees(double radians) { return radians * 180 / pi; }
double radians(double degrees) { return degrees * pi / 180; }

}  // namespace

lab lab_of(const xyz& c, const xyz& w) {
  // Colour equal to the white gives L* 100 and a* = b* = 0; black gives f = 4/29 on each axis and
  // so L* 0. The white's components must not be zero.
  const double fx = lab_f(c.x / w.x), fy = lab_f(c.y / w.y), fz = lab_f(c.z / w.z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double ciede2000(const lab& one, const lab& two) {
  // Sharma, Wu and Dalal (2005), equations 1 to 17.
  const double c1 = std::hypot(one.a, one.b), c2 = std::hypot(two.a, two.b);
  const double c_mean = (c1 + c2) / 2;
  const double c7 = std::pow(c_mean, 7);
  // Stretches a* by up to half near grey and hardly at all at high chroma.
  const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + std::pow(25.0, 7))));
  const double a1 = (1 + g) * one.a, a2 = (1 + g) * two.a;
  const double c1p = std::hypot(a1, one.b), c2p = std::hypot(a2, two.b);
  const auto hue = [](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = degrees(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(one.b, a1), h2 = hue(two.b, a2);
  const double dl = two.l - one.l, dc = c2p - c1p;
  double dh = 0;
  // A grey has no hue, so a pair with one gets no hue difference.
  if (c1p * c2p != 0) {
    dh = h2 - h1;
    // Takes the short way round the circle: from 350 to 10 is -340, which becomes 20.
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dhh = 2 * std::sqrt(c1p * c2p) * std::sin(radians(dh / 2));
  const double l_mean = (one.l + two.l) / 2, cp_mean = (c1p + c2p) / 2;
  double h_mean = h1 + h2;
  // The mean also follows the short arc: 350 and 10 give 0, not 180. With a grey in the pair the
  // plain sum stands, which is the other colour's hue.
  if (c1p * c2p != 0) {
    if (std::fabs(h1 - h2) <= 180)
      h_mean = (h1 + h2) / 2;
    else
      h_mean = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
  }
  const double t = 1 - 0.17 * std::cos(radians(h_mean - 30)) +
                   0.24 * std::cos(radians(2 * h_mean)) + 0.32 * std::cos(radians(3 * h_mean + 6)) -
                   0.20 * std::cos(radians(4 * h_mean - 63));
  const double d_theta = 30 * std::exp(-((h_mean - 275) / 25) * ((h_mean - 275) / 25));
  const double cp7 = std::pow(cp_mean, 7);
  const double rc = 2 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7)));
  const double l50 = (l_mean - 50) * (l_mean - 50);
  const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
  const double sc = 1 + 0.045 * cp_mean;
  const double sh = 1 + 0.015 * cp_mean * t;
  const double rt = -std::sin(radians(2 * d_theta)) * rc;
  const double tl = dl / sl, tc = dc / sc, th = dhh / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}
