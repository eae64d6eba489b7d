/*
 * Makes anaglyph rows by decoding both views to linear light, combining each pair of pixels by the
 * chosen method and encoding the result. The public row functions differ only in pixel type and
 * share one template. It picks the method once a row, then walks the spans that view_spans
 * returns, so the inner loop has no switch. The single-pixel entry uses the same arithmetic but
 * works in linear light throughout.
 */
#include "colour_anaglyph.h"

#include <algorithm>

#include "lab_fit.h"
#include "row_form.h"

namespace {

template <typename Pixel>
void decoded(const srgb_tables& t, const Pixel* row, size_t i, double v[3]) {
  // sample_at hides whether the row holds rgb_pixel or packed bytes; the sample indexes the decode
  // table and so must not exceed the maxval it was built for.
  v[0] = t.decode[sample_at(row, i, 0)];
  v[1] = t.decode[sample_at(row, i, 1)];
  v[2] = t.decode[sample_at(row, i, 2)];
}

// One pixel of a method known when the loop is built, so that the row's
// loop holds the arithmetic itself rather than a call and a switch.
template <colour_kind kind>
[[gnu::always_inline]] inline void pixel_of(const colour_method& m, const double first[3],
                                            const double other[3], double out[3]) {
  if constexpr (kind == colour_kind::dubois_linear) {
    for (int i = 0; i < 3; ++i) {
      // The matrices are stored row by row: output channel 1 uses entries 3 to 5.
      const double* f = &m.dubois.first[3 * i];
      const double* o = &m.dubois.other[3 * i];
      const double t1 = f[0] * first[0] + f[1] * first[1] + f[2] * first[2];
      const double t2 = o[0] * other[0] + o[1] * other[1] + o[2] * other[2];
      // Each view is clipped before the addition, so a strong view cannot be offset by a negative
      // share of the other. The sum can still pass 1: 0.8 and 0.5 give 1.3.
      out[i] = std::clamp(t1, 0.0, 1.0) + std::clamp(t2, 0.0, 1.0);
    }
  } else if constexpr (kind == colour_kind::least_squares) {
    for (int i = 0; i < 3; ++i) {
      const auto& p = m.ls[i];
      // Not clipped here, so a caller of colour_anaglyph_pixel can get values below 0 or above 1.
      out[i] = p[0] * first[0] + p[1] * first[1] + p[2] * first[2] + p[3] * other[0] +
               p[4] * other[1] + p[5] * other[2];
    }
  } else {
    // Takes the least-squares projection as well, as the starting point of the fit, so m.ls must
    // be filled for this method too.
    lab_anaglyph(m.eyes, m.ls, first, other, out);
  }
}

template <typename Pixel, colour_kind kind>
void colour_row_of(const colour_method& m, const Pixel* left, const Pixel* right, int view_width,
                   Pixel* out, int out_width, view_placement placement) {
  view_span spans[5];
  const int count = view_spans(placement, view_width, out_width, spans);
  const srgb_tables& t = m.tables;
  for (int s = 0; s < count; ++s) {
    const view_span& span = spans[s];
    for (int k = span.begin; k < span.end; ++k) {
      // The zeros matter: a view that does not reach this span is never read and counts as black.
      double l[3] = {0, 0, 0}, r[3] = {0, 0, 0}, a[3];
      // The sum is a valid index only within a span the view reaches, hence the test before the
      // cast to an unsigned type.
      if (span.left) decoded(t, left, static_cast<size_t>(k + placement.left_from), l);
      if (span.right) decoded(t, right, static_cast<size_t>(k + placement.right_from), r);
      // The methods know filters, not sides, so the views are put in filter order here.
      if (m.left_first)
        pixel_of<kind>(m, l, r, a);
      else
        pixel_of<kind>(m, r, l, a);
      store_at(out, static_cast<size_t>(k),
               rgb_pixel{encode_sample(t, a[0]), encode_sample(t, a[1]), encode_sample(t, a[2])});
    }
  }
}

template <typename Pixel>
void colour_row(const colour_method& m, const Pixel* left, const Pixel* right, int view_width,
                Pixel* out, int out_width, view_placement placement) {
  switch (m.kind) {
    case colour_kind::dubois_linear:
      return colour_row_of<Pixel, colour_kind::dubois_linear>(m, left, right, view_width, out,
                                                              out_width, placement);
    case colour_kind::least_squares:
      return colour_row_of<Pixel, colour_kind::least_squares>(m, left, right, view_width, out,
                                                              out_width, placement);
    case colour_kind::lab:
      return colour_row_of<Pixel, colour_kind::lab>(m, left, right, view_width, out, out_width,
                                                    placement);
  }
}

}  // namespace

// The caller passes the views already in filter order; left_first is not consulted.
void colour_anaglyph_pixel(const colour_method& m, const double first[3], const double other[3],
                           double out[3]) {
  switch (m.kind) {
    case colour_kind::dubois_linear:
      return pixel_of<colour_kind::dubois_linear>(m, first, other, out);
    case colour_kind::least_squares:
      return pixel_of<colour_kind::least_squares>(m, first, other, out);
    case colour_kind::lab:
      return pixel_of<colour_kind::lab>(m, first, other, out);
  }
}

void colour_anaglyph_row(const colour_method& m, const rgb_pixel* left, const rgb_pixel* right,
                         int view_width, rgb_pixel* out, int out_width, view_placement placement) {
  colour_row(m, left, right, view_width, out, out_width, placement);
}

void colour_anaglyph_packed_row(const colour_method& m, const unsigned char* left,
                                const unsigned char* right, int view_width, unsigned char* out,
                                int out_width, view_placement placement) {
  // The byte pointers select the packed form of the template, where k counts pixels and not bytes.
  colour_row(m, left, right, view_width, out, out_width, placement);
}
