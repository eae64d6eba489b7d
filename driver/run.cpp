#include "run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "colour_methods.h"
#include "compose.h"
#include "corvane.h"
#include "grey_pixels.h"
#include "luminance.h"
#include "matrix_file.h"
#include "measure.h"
#include "mix.h"
#include "offset.h"
#include "options.h"
#include "pair_input.h"
#include "row_delay.h"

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

// An offset beyond the width would leave no column to both views and read
// beyond a row, so it is refused before output.
void check_shifts(int offset, bool offset_from_user, int vertical, int width, int height) {
  if (offset < -width || offset > width) {
    if (offset_from_user)
      pm_errorf("horizontal offset %d is outside -%d..%d (the image width)", offset, width, width);
    pm_errorf(
        "the default horizontal offset %d is outside -%d..%d (the image width): give an "
        "offset as the third argument",
        offset, width, width);
  }
  if (vertical < -height || vertical > height)
    pm_errorf("vertical shift %d is outside -%d..%d (the image height)", vertical, height, height);
}

// A grey row (a PGM or PBM row) is its own brightness: no lookups needed.
void brightness_row(const rgb_pixel* row, bool grey_row, uint32_t* luma, int width,
                    unsigned maxval) {
  if (grey_row)
    to_luma_row_of_grey(row, luma, width);
  else
    to_luma_row(row, luma, width, maxval);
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

// Larger rows replace smaller ones, which are freed, so that a stream of
// frames holds only the rows of its widest.
void allocate_work_rows(work_rows* rows, int width) {
  if (width <= rows->capacity) return;
  for (void* row : {static_cast<void*>(rows->left_luma), static_cast<void*>(rows->right_luma),
                    static_cast<void*>(rows->left_grey), static_cast<void*>(rows->right_grey),
                    static_cast<void*>(rows->out)})
    pm_freerow(row);
  rows->left_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
  rows->right_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
  rows->left_grey = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->right_grey = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->out = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  rows->capacity = width;
}

// What stays the same for every row of the run.
struct mixing {
  mix_matrix matrix;
  bool left_grey, right_grey;
};

// right may be nullptr: a row that the right view does not reach, which is
// black there. A grey row (a PGM or PBM row) is its own brightness already.
void mix_row(const mixing& m, const pair_input& input, work_rows* work, const rgb_pixel* left,
             const rgb_pixel* right, int width, int out_width, view_placement placement,
             unsigned maxval) {
  if (m.left_grey && !input.left_rows_grey) {
    to_grey_pixel_row(left, work->left_grey, work->left_luma, width, maxval);
    left = work->left_grey;
  }
  if (right == nullptr) {
    // Placed beyond its row's end, the view reaches no column.
    placement.right_from = width;
    right = left;
  } else if (m.right_grey && !input.right_rows_grey) {
    to_grey_pixel_row(right, work->right_grey, work->right_luma, width, maxval);
    right = work->right_grey;
  }
  mix_anaglyph_row(left, right, width, work->out, out_width, placement, m.matrix, maxval);
}

// --align and --measure read the first frame twice, and an MPO file is read
// at two places at once: an input that is not a regular file is kept in a
// temporary copy for that. For the measuring pass the copy is of what it
// reads (the first frame), which the run then reads again before it goes on
// with the input itself; an MPO file is copied whole.
void make_readable_twice(const run_options& options, const char* const* names, int inputs) {
  if (options.layout == pair_layout::mpo) pm_spoolinput(names[0], pm_spool_whole);
  if (!options.align && !options.measure) return;
  for (int i = 0; i < inputs; ++i) pm_spoolinput(names[i], pm_spool_first_read);
}

// Writes text as --measure's result, on standard output or in the -o file.
void write_measurement(const run_options& options, const char* text) {
  pm_stream* out = options.output_path != nullptr ? pm_openw(options.output_path) : pm_stdout();
  pm_writetext(out, text);
  pm_close(out);
}

}  // namespace

int run_anaglyph(int argc, char** argv) {
  ppm_init(&argc, argv);
  pm_sethelp(run_options_help);
  run_options options = parse_run_options(argc, argv);
  pm_setmemorylimit(options.memory_limit != 0 ? options.memory_limit : pm_memorylimit(),
                    "--memory-limit=SIZE raises it");
  // A stereo camera's MPO file alone needs no --layout: it is known by its
  // content. (An input that is not a file is kept for the look inside.)
  if (options.layout == pair_layout::two_files && options.operand_count == 1) {
    pm_spoolinput(options.operands[0], pm_spool_first_read);
    if (pm_ismpofile(options.operands[0])) options.layout = pair_layout::mpo;
  }
  const bool one_input = options.layout != pair_layout::two_files;
  const int inputs = one_input ? 1 : 2;
  if (options.operand_count != inputs && options.operand_count != inputs + 1)
    pm_usage(one_input ? layout_usage_text : usage_text);
  const char* names[2] = {options.operands[0], one_input ? nullptr : options.operands[1]};
  const bool offset_given = options.operand_count == inputs + 1;
  if (offset_given && !offset_has_digits(options.operands[inputs]))
    pm_messagef(
        "warning: the offset '%s' has no leading digits, so it is read as 0; to write a file, "
        "give -o %s",
        options.operands[inputs], options.operands[inputs]);
  // A picture is binary: on a terminal it is only noise, as gzip knows.
  if (!options.measure && options.output_path == nullptr && pm_isterminal(pm_stdout()))
    pm_errorf(
        "will not write a picture to a terminal: redirect standard output to a file or a pipe, "
        "or give -o FILE");

  make_readable_twice(options, names, inputs);
  pair_measurement measured;
  if (options.align || options.measure) {
    measured = measure_pair(options.layout, names, options.target);
    if (!measured.found)
      pm_error(
          "cannot align the views: they give too little to match (a flat picture, noise, or two "
          "different scenes); give the offset and --vertical by hand");
    if (measured.all_negative)
      pm_message(
          "warning: every measured disparity is negative: the left and right files may be given "
          "the wrong way round");
    if (options.measure) {
      char line[80];
      std::snprintf(line, sizeof line, "offset=%d vertical=%d\n", measured.offset,
                    measured.vertical);
      write_measurement(options, line);
      return 0;
    }
  }
  pair_input input;
  open_pair_input(&input, options.layout, names);
  const int offset = offset_given    ? parse_offset(options.operands[inputs])
                     : options.align ? measured.offset
                                     : default_offset;
  const int vertical = options.vertical_given ? options.vertical
                       : options.align        ? measured.vertical
                                              : 0;
  const bool plain_grey = is_plain_grey(options);
  // Read (and refused, if need be) before any image header.
  const grey_views grey = views_made_grey(options.method);
  const mixing m{mix_matrix_for(plain_grey ? channel_copy_coefficients(options.glasses)
                                           : coefficients_for(options),
                                options.swap),
                 options.swap ? grey.first : grey.other, options.swap ? grey.other : grey.first};

  // The output is opened once the first frame has passed its checks; a file
  // is written as a temporary one, put in place only when the run succeeds.
  pm_stream* out = nullptr;
  work_rows work;
  row_delay delay;
  for (int frame = 1; begin_pair_frame(&input, frame); ++frame) {
    const int width = input.width;
    const int height = input.height;
    const unsigned maxval = input.maxval;
    // Rows of width 0 hold nothing, so a picture with no rows or no columns
    // is complete with its header, whatever shifts were asked for.
    const int rows = pair_view_rows(&input);
    // The shifts are checked (and only then used) where there are rows.
    if (rows > 0) check_shifts(offset, offset_given || options.align, vertical, width, height);
    const int out_width = rows > 0 && options.crop ? width - std::abs(offset) : width;
    const int out_height = rows > 0 && options.crop ? height - std::abs(vertical) : height;
    // The original composition serves the offsets it is defined for.
    const bool original = plain_grey && offset >= 0 && vertical == 0 && !options.crop;
    // Shifted by the whole height, no row of one view meets the other's.
    const bool views_meet = rows > 0 && std::abs(vertical) < height;
    view_placement placement{};
    if (rows > 0) {
      placement = placement_for_offset(offset);
      if (options.crop) placement = cropped_placement(placement);
      // Every buffer is allocated before the header is written, so that a
      // run that fails before its first row leaves standard output empty.
      allocate_work_rows(&work, width);
      reset_row_delay(&delay, views_meet ? std::abs(vertical) : 0, width);
    }
    if (out == nullptr) {
      out = options.output_path != nullptr ? pm_openw(options.output_path) : pm_stdout();
      if (options.png_output) pm_writepng(out);
    }
    ppm_writeppminit(out, out_width, out_height, maxval, 0);
    for (int row = 0; row < rows; ++row) {
      const rgb_pixel* left;
      const rgb_pixel* right;
      read_view_rows(&input, &left, &right);
      if (original) {
        if (input.left_rows_grey && input.right_rows_grey) {
          // Both rows are their own brightness: composed in one pass.
          compose_anaglyph_row_of_grey(left, right, work.out, width, offset);
        } else {
          brightness_row(left, input.left_rows_grey, work.left_luma, width, maxval);
          brightness_row(right, input.right_rows_grey, work.right_luma, width, maxval);
          compose_anaglyph_row(work.left_luma, work.right_luma, work.out, width, offset);
        }
        ppm_writeppmrow(out, work.out, width, maxval, 0);
        continue;
      }
      // Output row y takes left row y and right row y + vertical: the view
      // whose rows are needed later is held back.
      if (!views_meet) {
        if (options.crop) continue;  // nothing is left of the picture
        right = nullptr;
      } else if (vertical > 0) {
        left = push_delayed_row(&delay, left);
        if (left == nullptr) continue;
      } else if (vertical < 0) {
        right = push_delayed_row(&delay, right);
        if (right == nullptr && options.crop) continue;
      }
      mix_row(m, input, &work, left, right, width, out_width, placement, maxval);
      ppm_writeppmrow(out, work.out, out_width, maxval, 0);
    }
    // The last left rows, whose right rows lie below the picture.
    if (views_meet && vertical > 0 && !options.crop) {
      while (const rgb_pixel* left = take_delayed_row(&delay)) {
        mix_row(m, input, &work, left, nullptr, width, out_width, placement, maxval);
        ppm_writeppmrow(out, work.out, out_width, maxval, 0);
      }
    }
    end_pair_frame(&input);
    if (!options.frames) break;
  }

  close_pair_input(&input);
  pm_close(out);
  return 0;
}
