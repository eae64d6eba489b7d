#include "run.h"

#include <cstdint>
#include <cstdio>

#include "colour_methods.h"
#include "compose.h"
#include "corvane.h"
#include "format_family.h"
#include "grey_pixels.h"
#include "luminance.h"
#include "matrix_file.h"
#include "mix.h"
#include "offset.h"
#include "options.h"

namespace {

constexpr int default_offset = 30;
constexpr const char* usage_text = "leftppmfile rightppmfile [horizontal_offset]";
constexpr const char* mismatch_message = "Pictures are not of same size and format";

// The grey red/cyan anaglyph with the right view in red is the tool's
// original output, made by brightness rows and compose_anaglyph_row; every
// other choice goes through the mixing loop.
bool is_plain_grey(const run_options& options) {
  return options.method == anaglyph_method::gray && options.glasses == anaglyph_glasses::red_cyan &&
         !options.swap;
}

mix_coefficients coefficients_for(const run_options& options) {
  switch (options.method) {
    case anaglyph_method::dubois:
      return dubois_coefficients(options.glasses);
    case anaglyph_method::matrix:
      return read_matrix_file(options.matrix_path);
    default:
      return channel_copy_coefficients(options.glasses);
  }
}

}  // namespace

int run_anaglyph(int argc, char** argv) {
  ppm_init(&argc, argv);
  pm_sethelp(run_options_help);
  const run_options options = parse_run_options(argc, argv);
  if (options.operand_count != 2 && options.operand_count != 3) pm_usage(usage_text);

  pm_stream* left_stream = pm_openr(options.operands[0]);
  pm_stream* right_stream = pm_openr(options.operands[1]);
  const bool offset_given = options.operand_count == 3;
  const int offset = offset_given ? parse_offset(options.operands[2]) : default_offset;
  const bool plain_grey = is_plain_grey(options);
  // Read (and refused, if need be) before any image header.
  const mix_matrix matrix =
      plain_grey ? mix_matrix{} : mix_matrix_for(coefficients_for(options), options.swap);
  const grey_views grey = views_made_grey(options.method);
  const bool left_grey = options.swap ? grey.first : grey.other;
  const bool right_grey = options.swap ? grey.other : grey.first;

  int left_width, left_height, left_format;
  unsigned left_maxval;
  ppm_readppminit(left_stream, &left_width, &left_height, &left_maxval, &left_format);
  int right_width, right_height, right_format;
  unsigned right_maxval;
  ppm_readppminit(right_stream, &right_width, &right_height, &right_maxval, &right_format);

  if (left_width != right_width || left_height != right_height || left_maxval != right_maxval ||
      format_family_of(left_format) != format_family_of(right_format))
    pm_error(mismatch_message);

  const int width = left_width;
  const int height = left_height;
  const unsigned maxval = left_maxval;

  // Rows of width 0 hold nothing, so a picture with no rows or no columns is
  // complete with its header, whatever offset was asked for.
  const int rows = width > 0 ? height : 0;

  // The composition is defined only for offsets 0..width; anything else would
  // leave pixels unset or read beyond a row, so it is refused before output.
  if (rows > 0 && (offset < 0 || offset > width)) {
    char message[200];
    if (offset_given)
      std::snprintf(message, sizeof message,
                    "horizontal offset %d is outside 0..%d (the image width)", offset, width);
    else
      std::snprintf(message, sizeof message,
                    "the default horizontal offset %d is outside 0..%d (the image width): give "
                    "an offset as the third argument",
                    offset, width);
    pm_error(message);
  }

  // Every buffer is allocated before the header is written, so that a run
  // that fails before its first row leaves standard output empty.
  rgb_pixel* left_pixels = nullptr;
  uint32_t* left_luma = nullptr;
  rgb_pixel* right_pixels = nullptr;
  uint32_t* right_luma = nullptr;
  rgb_pixel* out_pixels = nullptr;
  if (rows > 0) {
    left_pixels = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
    left_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
    right_pixels = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
    right_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
    out_pixels = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  }

  pm_stream* out = pm_stdout();
  ppm_writeppminit(out, width, height, maxval, 0);

  const view_placement placement = placement_for_offset(offset);
  for (int row = 0; row < rows; ++row) {
    ppm_readppmrow(left_stream, left_pixels, width, maxval, left_format);
    ppm_readppmrow(right_stream, right_pixels, width, maxval, right_format);
    if (plain_grey) {
      to_luma_row(left_pixels, left_luma, width, maxval);
      to_luma_row(right_pixels, right_luma, width, maxval);
      compose_anaglyph_row(left_luma, right_luma, out_pixels, width, offset);
    } else {
      if (left_grey) to_grey_pixel_row(left_pixels, left_luma, width, maxval);
      if (right_grey) to_grey_pixel_row(right_pixels, right_luma, width, maxval);
      mix_anaglyph_row(left_pixels, right_pixels, out_pixels, width, placement, matrix, maxval);
    }
    ppm_writeppmrow(out, out_pixels, width, maxval, 0);
  }

  pm_close(left_stream);
  pm_close(right_stream);
  pm_close(out);
  return 0;
}
