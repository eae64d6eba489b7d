/*
 * Computes mixed output rows for 32-bit samples and for packed bytes. The two public row functions
 * cap maxval and call one of three wrappers, each of which instantiates mix_row for one sample
 * form and depth. mix_row gets from view_spans the stretches of columns that the same views reach,
 * then hands each stretch to the mix_span instantiation for that case. Presence is thereby settled
 * before the pixel loop, which sums, shifts and clamps without testing for row edges.
 */
#include "mix.h"

#include <algorithm>
#include <cstddef>

#include "avx2_clone.h"
#include "row_form.h"

namespace {

// Negative coefficients can take a result below 0, and large ones can take it above maxval.
constexpr uint32_t clamped(int32_t value, int32_t maxval) {
  return static_cast<uint32_t>(value < 0 ? 0 : (value > maxval ? maxval : value));
}

// The six products of one output channel for one pixel of each view. With
// samples below 256 and coefficients of at most 16 * 65536 in magnitude, the
// sum stays below 2^31.
struct channel_sums {
  // The worst case is 6 * 255 * 16 * 65536 = 1,604,321,280, against a limit of 2,147,483,647.
  int32_t red, green, blue;
};

// An absent view's products drop out at compile time, which makes it count as black; with neither
// view the sums stay 0.
template <bool has_left, bool has_right>
[[gnu::always_inline]] inline channel_sums sums_of(const int32_t* l, const int32_t* r, int32_t lr,
                                                   int32_t lg, int32_t lb, int32_t rr, int32_t rg,
                                                   int32_t rb) {
  channel_sums s{0, 0, 0};
  if constexpr (has_left) {
    s.red += l[0] * lr + l[1] * lg + l[2] * lb;
    s.green += l[3] * lr + l[4] * lg + l[5] * lb;
    s.blue += l[6] * lr + l[7] * lg + l[8] * lb;
  }
  if constexpr (has_right) {
    s.red += r[0] * rr + r[1] * rg + r[2] * rb;
    s.green += r[3] * rr + r[4] * rg + r[5] * rb;
    s.blue += r[6] * rr + r[7] * rg + r[8] * rb;
  }
  return s;
}

// One span of columns in which each view is either wholly present or wholly
// absent; the coefficients sit in locals so that the loop vectorises.
//
// Everything is summed in 32 bits. A wide sample s = 256 h + l is split into
// its bytes: the sum S = 256 S_h + S_l of the products with s then floors by
// 2^16 exactly as (S_h + (S_l >> 8)) >> 8, since the low byte of S_l cannot
// carry into bit 16, and both partial sums are sums over 8-bit samples.
template <typename Pixel, bool wide, bool has_left, bool has_right>
[[gnu::always_inline]] inline void mix_span(const Pixel* __restrict left,
                                            const Pixel* __restrict right, Pixel* __restrict out,
                                            size_t count, const mix_matrix& matrix,
                                            int32_t maxval) {
  static_assert(!(wide && is_packed<Pixel>), "packed rows hold 8-bit samples");
  int32_t l[9], r[9];
  for (int k = 0; k < 9; ++k) {
    l[k] = matrix.left[k];
    r[k] = matrix.right[k];
  }
  // For wide samples, shift 0 picks the low byte and shift 8 the high byte: 0x1234 gives 0x34,
  // then 0x12. Otherwise shift is ignored and the sample is taken whole.
  const auto sample = [](const Pixel* row, size_t i, int channel, int shift) {
    const uint32_t v = sample_at(row, i, channel);
    return static_cast<int32_t>(wide ? (v >> shift) & 0xffu : v);
  };
  for (size_t i = 0; i < count; ++i) {
    int32_t lr = 0, lg = 0, lb = 0, rr = 0, rg = 0, rb = 0;
    if constexpr (has_left)
      lr = sample(left, i, 0, 0), lg = sample(left, i, 1, 0), lb = sample(left, i, 2, 0);
    if constexpr (has_right)
      rr = sample(right, i, 0, 0), rg = sample(right, i, 1, 0), rb = sample(right, i, 2, 0);
    // For wide samples these are the low-byte sums. They must be taken before the six locals are
    // loaded again with the high bytes.
    channel_sums s = sums_of<has_left, has_right>(l, r, lr, lg, lb, rr, rg, rb);
    if constexpr (wide) {
      if constexpr (has_left)
        lr = sample(left, i, 0, 8), lg = sample(left, i, 1, 8), lb = sample(left, i, 2, 8);
      if constexpr (has_right)
        rr = sample(right, i, 0, 8), rg = sample(right, i, 1, 8), rb = sample(right, i, 2, 8);
      const channel_sums high = sums_of<has_left, has_right>(l, r, lr, lg, lb, rr, rg, rb);
      // Sample 1000 is 3 * 256 + 232. With the single coefficient 32768 the low sum 7,602,176
      // becomes 29,696, the high sum is 98,304, and their total 128,000 shifted right by 8 gives
      // 500, half the sample.
      s.red = high.red + (s.red >> 8);
      s.green = high.green + (s.green >> 8);
      s.blue = high.blue + (s.blue >> 8);
      store_at(out, i,
               rgb_pixel{clamped(s.red >> 8, maxval), clamped(s.green >> 8, maxval),
                         clamped(s.blue >> 8, maxval)});
    } else {
      // Arithmetic shifts: they round toward minus infinity.
      store_at(out, i,
               rgb_pixel{clamped(s.red >> 16, maxval), clamped(s.green >> 16, maxval),
                         clamped(s.blue >> 16, maxval)});
    }
  }
}

template <typename Pixel, bool wide>
[[gnu::always_inline]] inline void mix_row(const Pixel* left, const Pixel* right, int view_width,
                                           Pixel* out, int width, view_placement placement,
                                           const mix_matrix& matrix, int32_t maxval) {
  constexpr size_t step = stride<Pixel>;
  // Six cuts leave at most five gaps between them.
  view_span spans[5];
  const int count = view_spans(placement, view_width, width, spans);
  for (int k = 0; k < count; ++k) {
    const view_span& s = spans[k];
    // A view's pointer is formed only where the view is present, so the index lies inside its row.
    // The null pointer of an absent view is never read, because its mix_span instantiation has no
    // code for that view.
    const Pixel* l =
        s.left ? left + step * static_cast<size_t>(s.begin + placement.left_from) : nullptr;
    const Pixel* r =
        s.right ? right + step * static_cast<size_t>(s.begin + placement.right_from) : nullptr;
    Pixel* o = out + step * static_cast<size_t>(s.begin);
    const size_t n = static_cast<size_t>(s.end - s.begin);
    if (s.left && s.right)
      mix_span<Pixel, wide, true, true>(l, r, o, n, matrix, maxval);
    else if (s.left)
      mix_span<Pixel, wide, true, false>(l, r, o, n, matrix, maxval);
    else if (s.right)
      mix_span<Pixel, wide, false, true>(l, r, o, n, matrix, maxval);
    else
      mix_span<Pixel, wide, false, false>(l, r, o, n, matrix, maxval);
  }
}

// mix_row and mix_span are force-inlined, so the pixel loop becomes part of the body of each
// function that carries the macro.
ANAGLYPH_WITH_AVX2_CLONE void mix_row_8_bit(const rgb_pixel* left, const rgb_pixel* right,
                                            int view_width, rgb_pixel* out, int width,
                                            view_placement placement, const mix_matrix& matrix,
                                            int32_t maxval) {
  mix_row<rgb_pixel, false>(left, right, view_width, out, width, placement, matrix, maxval);
}

ANAGLYPH_WITH_AVX2_CLONE void mix_row_wide(const rgb_pixel* left, const rgb_pixel* right,
                                           int view_width, rgb_pixel* out, int width,
                                           view_placement placement, const mix_matrix& matrix,
                                           int32_t maxval) {
  mix_row<rgb_pixel, true>(left, right, view_width, out, width, placement, matrix, maxval);
}

ANAGLYPH_WITH_AVX2_CLONE void mix_row_packed(const unsigned char* left, const unsigned char* right,
                                             int view_width, unsigned char* out, int width,
                                             view_placement placement, const mix_matrix& matrix,
                                             int32_t maxval) {
  mix_row<unsigned char, false>(left, right, view_width, out, width, placement, matrix, maxval);
}

}  // namespace

// For width and view_width 10 and placement {1, -2}, the left view covers columns 0 to 8 and the
// right 2 to 9. The spans are [0, 2) left only, [2, 9) both and [9, 10) right only. width must not
// be negative, since std::clamp needs ordered bounds.
int view_spans(view_placement placement, int view_width, int width, view_span* spans) {
  // Columns where each view is present: k + from must lie in 0..view_width-1.
  const auto present = [width, view_width](int from, int* begin, int* end) {
    *begin = std::clamp(-from, 0, width);
    *end = std::clamp(view_width - from, 0, width);
  };
  int left_begin, left_end, right_begin, right_end;
  present(placement.left_from, &left_begin, &left_end);
  present(placement.right_from, &right_begin, &right_end);
  // The row splits at those four columns into spans of one kind each.
  int cuts[6] = {0, left_begin, left_end, right_begin, right_end, width};
  std::sort(cuts, cuts + 6);
  int count = 0;
  for (int c = 0; c + 1 < 6; ++c) {
    const int begin = cuts[c], end = cuts[c + 1];
    // Equal cuts enclose no columns. Skipping them keeps every reported span non-empty, and a
    // width of 0 yields no spans.
    if (begin >= end) continue;
    spans[count++] = {begin, end, begin >= left_begin && end <= left_end,
                      begin >= right_begin && end <= right_end};
  }
  return count;
}

void mix_anaglyph_row(const rgb_pixel* left, const rgb_pixel* right, int view_width, rgb_pixel* out,
                      int out_width, view_placement placement, const mix_matrix& matrix,
                      unsigned maxval) {
  // The cap matches the two bytes that the wide loop reads from a sample, and keeps the conversion
  // to int32 in range.
  const auto limit = static_cast<int32_t>(maxval < 65535u ? maxval : 65535u);
  if (maxval <= 255)
    mix_row_8_bit(left, right, view_width, out, out_width, placement, matrix, limit);
  else
    mix_row_wide(left, right, view_width, out, out_width, placement, matrix, limit);
}

void mix_anaglyph_packed_row(const unsigned char* left, const unsigned char* right, int view_width,
                             unsigned char* out, int out_width, view_placement placement,
                             const mix_matrix& matrix, unsigned maxval) {
  // Results are clamped to this limit, so store_at can narrow them to bytes without losing bits.
  mix_row_packed(left, right, view_width, out, out_width, placement, matrix,
                 static_cast<int32_t>(maxval < 255u ? maxval : 255u));
}
