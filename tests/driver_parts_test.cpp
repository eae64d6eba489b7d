// The driver's own small pieces: the offset reading and the family map.
#include <gtest/gtest.h>

#include <climits>

#include "corvane.h"
#include "format_family.h"
#include "offset.h"

namespace {

TEST(parse_offset, reads_like_atoi) {
  // Leading whitespace and a single sign are accepted, then digits up to the first other
  // character. "+-3" and "- 3" give 0 because a digit must follow the sign directly, and "0040" is
  // decimal 40, not octal.
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"30", 30}, {"12x", 12}, {"+7", 7},  {" 8", 8},    {"\t\n-5", -5}, {"abc", 0},
               {"", 0},    {"-", 0},    {"+-3", 0}, {"0040", 40}, {"- 3", 0},     {"7 8", 7}};
  for (const auto& c : cases) EXPECT_EQ(parse_offset(c.text), c.expected) << '"' << c.text << '"';
}

TEST(parse_offset, saturates_instead_of_wrapping) {
  EXPECT_EQ(parse_offset("2147483647"), INT_MAX);
  EXPECT_EQ(parse_offset("2147483648"), INT_MAX);
  EXPECT_EQ(parse_offset("4294967326"), INT_MAX);  // would wrap to 30
  EXPECT_EQ(parse_offset("99999999999999999999999999"), INT_MAX);
  // INT_MIN itself is still in range; only the next case, one lower, is clamped.
  EXPECT_EQ(parse_offset("-2147483648"), INT_MIN);
  EXPECT_EQ(parse_offset("-2147483649"), INT_MIN);
}

TEST(format_family_of, pairs_plain_and_raw_forms) {
  // 0x5031 is the bytes P and 1, so the raw P4 is reported under its plain partner. 0x5030 and
  // 0x5037 lie just outside the six known codes and must give -1.
  const struct {
    int code;
    int family;
  } cases[] = {{pbm_plain_format, 0x5031},
               {pbm_raw_format, 0x5031},
               {pgm_plain_format, 0x5032},
               {pgm_raw_format, 0x5032},
               {ppm_plain_format, 0x5033},
               {ppm_raw_format, 0x5033},
               {0x5037, -1},
               {0, -1},
               {0x5030, -1},
               {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(format_family_of(c.code), c.family) << c.code;
}

}  // namespace
