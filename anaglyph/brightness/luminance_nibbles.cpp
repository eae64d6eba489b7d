#include "luminance_nibbles.h"

#include <array>

#include "luma_weights.h"

// The shuffle path is built for x86-64 with GCC or Clang, unless the build
// asks for its portable loops only.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ANAGLYPH_NO_AVX2_CLONES)
#define ANAGLYPH_NIBBLE_PATH 1
#include <immintrin.h>
#endif

namespace {

#if defined(ANAGLYPH_NIBBLE_PATH)

using sixteen_bytes = std::array<uint8_t, 16>;

// A sample s = 16 h + l: weight x s = table[16 h] + table[l], since each
// table holds weight x index. Every product and every sum of three fits in
// 16 bits, so each table is split into its low and high bytes.
static_assert(luma_green_table[255] < 65536 && 255 * 256 < 65536);

struct channel_nibble_tables {
  sixteen_bytes low_nibble_low_byte, low_nibble_high_byte;
  sixteen_bytes high_nibble_low_byte, high_nibble_high_byte;
};

constexpr sixteen_bytes table_bytes(const std::array<uint32_t, 256>& table, int step, int byte) {
  sixteen_bytes bytes{};
  for (int n = 0; n < 16; ++n) bytes[n] = static_cast<uint8_t>(table[n * step] >> (8 * byte));
  return bytes;
}

constexpr channel_nibble_tables nibble_tables_of(const std::array<uint32_t, 256>& table) {
  return {table_bytes(table, 1, 0), table_bytes(table, 1, 1), table_bytes(table, 16, 0),
          table_bytes(table, 16, 1)};
}

constexpr std::array<channel_nibble_tables, 3> nibble_tables = {nibble_tables_of(luma_red_table),
                                                                nibble_tables_of(luma_green_table),
                                                                nibble_tables_of(luma_blue_table)};

// Sixteen pixels' samples r g b r g b ... lie in three vectors of sixteen
// bytes; channel_gathers[c][v] picks channel c's bytes out of vector v (0x80
// gives a zero byte), so that three shuffles and two ors gather a channel.
constexpr std::array<std::array<sixteen_bytes, 3>, 3> channel_gathers = [] {
  std::array<std::array<sixteen_bytes, 3>, 3> gathers{};
  for (int channel = 0; channel < 3; ++channel)
    for (int vector = 0; vector < 3; ++vector)
      for (int pixel = 0; pixel < 16; ++pixel) {
        const int sample = 3 * pixel + channel;
        gathers[channel][vector][pixel] =
            static_cast<uint8_t>(sample / 16 == vector ? sample % 16 : 0x80);
      }
  return gathers;
}();

[[gnu::target("avx2")]] inline __m256i both_lanes(const sixteen_bytes& bytes) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&bytes)));
}

[[gnu::target("avx2")]] inline __m256i look_up(const sixteen_bytes& table, __m256i nibbles) {
  return _mm256_shuffle_epi8(both_lanes(table), nibbles);
}

// Adds weight x sample of one channel's sixteen samples per lane to the
// 16-bit sums of pixels 0..7 (first) and 8..15 (second) of the lane.
[[gnu::target("avx2")]] inline void add_products(__m256i samples, const channel_nibble_tables& t,
                                                 __m256i* first, __m256i* second) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i low = _mm256_and_si256(samples, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(samples, 4), nibble);
  const __m256i low_lo = look_up(t.low_nibble_low_byte, low);
  const __m256i low_hi = look_up(t.low_nibble_high_byte, low);
  const __m256i high_lo = look_up(t.high_nibble_low_byte, high);
  const __m256i high_hi = look_up(t.high_nibble_high_byte, high);
  // Interleaving a product's low and high bytes makes it a 16-bit number.
  *first = _mm256_add_epi16(*first, _mm256_add_epi16(_mm256_unpacklo_epi8(low_lo, low_hi),
                                                     _mm256_unpacklo_epi8(high_lo, high_hi)));
  *second = _mm256_add_epi16(*second, _mm256_add_epi16(_mm256_unpackhi_epi8(low_lo, low_hi),
                                                       _mm256_unpackhi_epi8(high_lo, high_hi)));
}

// The low bytes of the eight samples at eights[n], each in a 32-bit lane.
[[gnu::target("avx2")]] inline __m256i low_bytes_of(const __m256i* eights, int n) {
  return _mm256_and_si256(_mm256_loadu_si256(eights + n), _mm256_set1_epi32(0xff));
}

[[gnu::target("avx2")]] size_t to_luma_pixels_avx2(const rgb_pixel* row, uint32_t* luma,
                                                   size_t count) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    // Lane 0 gathers pixels i..i+15 and lane 1 pixels i+16..i+31, so that
    // everything below works within lanes, each a sixteen-pixel step. Eight
    // samples are loaded a time; packing loads 2k and 2k + 6 (and 2k + 1 and
    // 2k + 7) together puts the low bytes of samples 16k..16k+15 in lane 0
    // and those of 16k+48..16k+63 in lane 1, four at a time out of order,
    // which one permutation mends.
    const auto* eights = reinterpret_cast<const __m256i*>(row + i);
    const __m256i in_order = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);
    __m256i bytes[3];
    for (int k = 0; k < 3; ++k) {
      const __m256i first =
          _mm256_packus_epi32(low_bytes_of(eights, 2 * k), low_bytes_of(eights, 2 * k + 6));
      const __m256i second =
          _mm256_packus_epi32(low_bytes_of(eights, 2 * k + 1), low_bytes_of(eights, 2 * k + 7));
      bytes[k] = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), in_order);
    }
    __m256i sum_first = _mm256_setzero_si256(), sum_second = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
      const auto& gather = channel_gathers[c];
      const __m256i channel =
          _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(bytes[0], both_lanes(gather[0])),
                                          _mm256_shuffle_epi8(bytes[1], both_lanes(gather[1]))),
                          _mm256_shuffle_epi8(bytes[2], both_lanes(gather[2])));
      add_products(channel, nibble_tables[c], &sum_first, &sum_second);
    }
    // The shift by 8 leaves each brightness in a byte: sixteen per lane.
    const __m256i brightness =
        _mm256_packus_epi16(_mm256_srli_epi16(sum_first, 8), _mm256_srli_epi16(sum_second, 8));
    const __m128i lanes[2] = {_mm256_castsi256_si128(brightness),
                              _mm256_extracti128_si256(brightness, 1)};
    auto* to = reinterpret_cast<__m256i*>(luma + i);
    for (int lane = 0; lane < 2; ++lane) {
      _mm256_storeu_si256(to + 2 * lane, _mm256_cvtepu8_epi32(lanes[lane]));
      _mm256_storeu_si256(to + 2 * lane + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(lanes[lane], 8)));
    }
  }
  return i;
}

#endif

}  // namespace

bool luma_nibble_path_available() {
#if defined(ANAGLYPH_NIBBLE_PATH)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

size_t to_luma_pixels_by_nibbles([[maybe_unused]] const rgb_pixel* row,
                                 [[maybe_unused]] uint32_t* luma, [[maybe_unused]] size_t count) {
#if defined(ANAGLYPH_NIBBLE_PATH)
  if (luma_nibble_path_available()) return to_luma_pixels_avx2(row, luma, count);
#endif
  return 0;
}
