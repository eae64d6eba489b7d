#include "run.h"

#include <cstdint>
#include <cstdio>

#include "colour_methods.h"
#include "compose.h"
#include "corvane.h"
#include "grey_pixels.h"
#include "luminance.h"
#include "matrix_file.h"
#include "mix.h"
#include "offset.h"
#include "options.h"
#include "pair_input.h"

namespace {

constexpr int default_offset = 30;
constexpr const char* usage_text = "leftppmfile rightppmfile [horizontal_offset]";
constexpr const char* layout_usage_text = "--layout=LAYOUT pairfile [horizontal_offset]";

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

// The composition is defined only for offsets 0..width; anything else would
// leave pixels unset or read beyond a row, so it is refused before output.
void check_offset(int offset, bool offset_given, int width) {
  if (offset >= 0 && offset <= width) return;
  char message[200];
  if (offset_given)
    std::snprintf(message, sizeof message,
                  "horizontal offset %d is outside 0..%d (the image width)", offset, width);
  else
    std::snprintf(message, sizeof message,
                  "the default horizontal offset %d is outside 0..%d (the image width): give an "
                  "offset as the third argument",
                  offset, width);
  pm_error(message);
}

// The rows the output side of a frame works in, grown with the frame.
struct work_rows {
  int capacity = 0;
  uint32_t* left_luma = nullptr;
  uint32_t* right_luma = nullptr;
  rgb_pixel* left_grey = nullptr;
  rgb_pixel* right_grey = nullptr;
  rgb_pixel* out = nullptr;
};

void allocate_work_rows(work_rows* rows, int width) {
  if (width <= rows->capacity) return;
  rows->left_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
  rows->right_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
  rows->left_grey = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->right_grey = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->out = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->capacity = width;
}

}  // namespace

int run_anaglyph(int argc, char** argv) {
  ppm_init(&argc, argv);
  pm_sethelp(run_options_help);
  const run_options options = parse_run_options(argc, argv);
  const bool one_input = options.layout != pair_layout::two_files;
  const int inputs = one_input ? 1 : 2;
  if (options.operand_count != inputs && options.operand_count != inputs + 1)
    pm_usage(one_input ? layout_usage_text : usage_text);

  pair_input input;
  open_pair_input(&input, options.layout, options.operands);
  const bool offset_given = options.operand_count == inputs + 1;
  const int offset = offset_given ? parse_offset(options.operands[inputs]) : default_offset;
  const bool plain_grey = is_plain_grey(options);
  // Read (and refused, if need be) before any image header.
  const mix_matrix matrix =
      plain_grey ? mix_matrix{} : mix_matrix_for(coefficients_for(options), options.swap);
  const grey_views grey = views_made_grey(options.method);
  const bool left_grey = options.swap ? grey.first : grey.other;
  const bool right_grey = options.swap ? grey.other : grey.first;
  const view_placement placement = placement_for_offset(offset);

  pm_stream* out = pm_stdout();
  work_rows work;
  for (int frame = 1; begin_pair_frame(&input, frame); ++frame) {
    const int width = input.width;
    const int height = input.height;
    const unsigned maxval = input.maxval;
    // Rows of width 0 hold nothing, so a picture with no rows or no columns
    // is complete with its header, whatever offset was asked for.
    const int view_rows = pair_view_rows(&input);
    if (view_rows > 0) {
      check_offset(offset, offset_given, width);
      // Every buffer is allocated before the header is written, so that a
      // run that fails before its first row leaves standard output empty.
      allocate_work_rows(&work, width);
    }
    ppm_writeppminit(out, width, height, maxval, 0);
    // Each row of a squeezed top-bottom picture makes two output rows.
    const int copies = input.traits.top_bottom && input.traits.squeezed ? 2 : 1;
    for (int row = 0; row < view_rows; ++row) {
      const rgb_pixel* left;
      const rgb_pixel* right;
      read_view_rows(&input, &left, &right);
      if (plain_grey) {
        to_luma_row(left, work.left_luma, width, maxval);
        to_luma_row(right, work.right_luma, width, maxval);
        compose_anaglyph_row(work.left_luma, work.right_luma, work.out, width, offset);
      } else {
        if (left_grey) {
          to_grey_pixel_row(left, work.left_grey, work.left_luma, width, maxval);
          left = work.left_grey;
        }
        if (right_grey) {
          to_grey_pixel_row(right, work.right_grey, work.right_luma, width, maxval);
          right = work.right_grey;
        }
        mix_anaglyph_row(left, right, work.out, width, placement, matrix, maxval);
      }
      for (int copy = 0; copy < copies; ++copy) ppm_writeppmrow(out, work.out, width, maxval, 0);
    }
    end_pair_frame(&input);
    if (!options.frames) break;
  }

  close_pair_input(&input);
  pm_close(out);
  return 0;
}
