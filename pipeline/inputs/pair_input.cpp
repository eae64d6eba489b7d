#include "pair_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "format_family.h"
#include "status.h"
#include "stretch.h"

namespace {

// Two files, or the two views of an MPO file: two streams, one view each.
bool view_per_stream(pair_layout layout) {
  return layout == pair_layout::two_files || layout == pair_layout::mpo ||
         layout == pair_layout::depth;
}

bool synthesizes(pair_layout layout) {
  return layout == pair_layout::depth || layout == pair_layout::sbs_depth;
}

constexpr const char* mismatch_message = "Pictures are not of same size and format";

struct header {
  int width, height, format;
  unsigned maxval;
};

pm_status read_header(pm_stream* stream, header* h) {
  pm_header read;
  RETURN_IF_FAILED(ppm_readheader(stream, &read));
  *h = {read.width, read.height, read.format, read.maxval};
  return pm_ok;
}

// A picture of odd size splits into two views with one column (row) to
// spare, in the middle, where a camera or an editor left it: it is left out,
// and said once.
void leave_out_middle(pair_input* in, bool side_by_side, int size) {
  in->middle = 1;
  if (in->told_of_middle) return;
  in->told_of_middle = true;
  if (side_by_side)
    pm_warn(in->context,
            "%s: a side-by-side picture of odd width (%d): its middle column is left out",
            pm_streamname(in->first), size);
  else
    pm_warn(in->context, "%s: a top-bottom picture of odd height (%d): its middle row is left out",
            pm_streamname(in->first), size);
}

// The mismatch message says only that the views differ; the line before it
// (the first of the failure's two) says how.
pm_status fail_mismatch(const pair_input* in, const header& first, const header& second) {
  char how[pm_message_bytes];
  std::snprintf(how, sizeof how, "%s is %dx%d %s maxval %u; %s is %dx%d %s maxval %u",
                pm_streamname(in->first), first.width, first.height, pm_formatname(first.format),
                first.maxval, pm_streamname(in->second), second.width, second.height,
                pm_formatname(second.format), second.maxval);
  return pm_failbecause(in->context, pm_bad_input, how, "%s", mismatch_message);
}

// A row buffer of at least need pixels; a smaller one is freed first, so
// that a stream of growing frames holds only the rows of its largest.
pm_status grow_row(pm_context* ctx, rgb_pixel** row, int need) {
  pm_freerows(ctx, *row);
  *row = nullptr;
  return pm_allocrows(ctx, static_cast<size_t>(need), row);
}

// Whether each stream has another image; both streams of one picture move
// together, so only the first of them is asked.
pm_status next_frame_exists(pair_input* in, int frame, bool* exists) {
  *exists = false;
  // An MPO file holds one pair: its first view's stream goes on into the
  // second view, which is no next frame.
  if (in->layout == pair_layout::mpo) return pm_ok;
  bool first_goes_on = false, second_goes_on = false;
  RETURN_IF_FAILED(ppm_nextimage(in->first, &first_goes_on));
  if (!view_per_stream(in->layout)) {
    if (in->second != nullptr && first_goes_on)
      RETURN_IF_FAILED(ppm_nextimage(in->second, &second_goes_on));
    *exists = first_goes_on;
    return pm_ok;
  }
  RETURN_IF_FAILED(ppm_nextimage(in->second, &second_goes_on));
  if (first_goes_on != second_goes_on) {
    const pm_stream* ended = first_goes_on ? in->second : in->first;
    const pm_stream* going_on = first_goes_on ? in->first : in->second;
    return pm_fail(in->context, pm_bad_input,
                   "%s ends after frame %d, but %s holds a frame %d: the views have different "
                   "numbers of frames",
                   pm_streamname(ended), frame - 1, pm_streamname(going_on), frame);
  }
  *exists = first_goes_on;
  return pm_ok;
}

// A depth map of another size is scaled to its picture's; its samples
// keep their own maxval.
pm_status begin_depth_map(pair_input* in, const header& picture, header* depth) {
  if (depth->width != picture.width || depth->height != picture.height) {
    RETURN_IF_FAILED(pm_scaleimage(in->second, picture.width, picture.height));
    depth->width = picture.width;
    depth->height = picture.height;
  }
  in->mapping.maxval = depth->maxval;
  return pm_ok;
}

// The mapping of depth to disparity for the frame, and its rows.
pm_status begin_synthesis(pair_input* in) {
  const view_synthesis_settings& s = in->synthesis;
  if (in->layout == pair_layout::sbs_depth) in->mapping.maxval = in->maxval;
  in->mapping.near_is_dark = s.near_is_dark;
  in->mapping.near_columns = s.range_given ? s.near_columns : s.near_share * in->width;
  in->mapping.far_columns = s.range_given ? s.far_columns : 0;
  in->likeness.gathering = false;  // a depth map is no view to compare
  if (in->width <= in->synthesis_capacity) return pm_ok;
  pm_freerows(in->context, in->synthesized);
  pm_freerows(in->context, in->disparities);
  in->synthesized = nullptr;
  in->disparities = nullptr;
  in->synthesis_capacity = 0;
  RETURN_IF_FAILED(pm_allocrows(in->context, static_cast<size_t>(in->width), &in->synthesized));
  RETURN_IF_FAILED(pm_allocrows(in->context, 2 * static_cast<size_t>(in->width), &in->disparities));
  in->synthesis_capacity = in->width;
  return pm_ok;
}

// The rows remaking the right view needs (once: a remade pair is one frame).
pm_status begin_remade_right(pair_input* in) {
  if (in->synthesized != nullptr) return pm_ok;
  pm_context* ctx = in->context;
  const auto width = static_cast<size_t>(in->width);
  RETURN_IF_FAILED(pm_allocrows(ctx, width, &in->synthesized));
  return pm_allocrows(ctx, 2 * width, &in->disparities);
}

pm_status allocate_rows(pair_input* in) {
  pm_context* ctx = in->context;
  const int need = in->input_width > in->width ? in->input_width : in->width;
  if (need > in->row_capacity) {
    RETURN_IF_FAILED(grow_row(ctx, &in->first_row, need));
    if (in->second != nullptr || in->hold_top_half)
      RETURN_IF_FAILED(grow_row(ctx, &in->second_row, need));
    if (in->traits.side_by_side && in->traits.squeezed) {
      RETURN_IF_FAILED(grow_row(ctx, &in->left_view, need));
      RETURN_IF_FAILED(grow_row(ctx, &in->right_view, need));
    }
    in->row_capacity = need;
  }
  if (in->hold_top_half) {
    const long long pixels = static_cast<long long>(in->input_width) * in->view_height;
    if (pixels > in->held_capacity) {
      // One block of view_height rows, each as wide as the picture.
      pm_freerows(ctx, in->held_rows);
      in->held_rows = nullptr;
      in->held_capacity = 0;
      void* block = nullptr;
      RETURN_IF_FAILED(pm_allocrows(ctx, static_cast<size_t>(in->view_height),
                                    static_cast<size_t>(in->input_width) * sizeof(rgb_pixel),
                                    &block));
      in->held_rows = static_cast<rgb_pixel*>(block);
      in->held_capacity = pixels;
    }
  }
  return pm_ok;
}

}  // namespace

pm_status open_pair_input(pm_context* ctx, pair_input* in, pair_layout layout,
                          const char* const* names) {
  in->context = ctx;
  in->layout = layout;
  in->traits = traits_of(layout);
  if (layout == pair_layout::mpo) {
    RETURN_IF_FAILED(pm_openstereoview(ctx, names[0], 0, &in->first));
    return pm_openstereoview(ctx, names[0], 1, &in->second);
  }
  // One file holding a view and its depth (a LIF of one view).
  if (layout == pair_layout::depth && std::strcmp(names[0], names[1]) == 0) {
    RETURN_IF_FAILED(pm_openstereoview(ctx, names[0], 0, &in->first));
    return pm_opendepthmap(ctx, names[0], &in->second);
  }
  RETURN_IF_FAILED(pm_openread(ctx, names[0], &in->first));
  if (layout == pair_layout::two_files || layout == pair_layout::depth)
    return pm_openread(ctx, names[1], &in->second);
  if (in->traits.top_bottom) {
    // A regular file is read at two places at once, the top half and the
    // bottom half, so that memory stays flat; a pipe can only be read once,
    // and then the top half is held.
    if (std::strcmp(names[0], "-") != 0 && pm_isregularfile(in->first))
      return pm_openread(ctx, names[0], &in->second);
    in->hold_top_half = true;
  }
  return pm_ok;
}

pm_status open_pair_source(pm_context* ctx, pair_input* in, const pair_source& source) {
  in->synthesis = source.synthesis;
  if (source.open_stream == nullptr) return open_pair_input(ctx, in, source.layout, source.names);
  pm_stream* first = nullptr;
  pm_stream* second = nullptr;
  in->context = ctx;
  RETURN_IF_FAILED(source.open_stream(source.state, 0, &first));
  in->first = first;
  if (source.layout == pair_layout::two_files || source.layout == pair_layout::depth) {
    RETURN_IF_FAILED(source.open_stream(source.state, 1, &second));
  }
  open_pair_input_streams(ctx, in, source.layout, first, second);
  return pm_ok;
}

void open_pair_input_streams(pm_context* ctx, pair_input* in, pair_layout layout, pm_stream* first,
                             pm_stream* second) {
  in->context = ctx;
  in->layout = layout;
  in->traits = traits_of(layout);
  in->first = first;
  in->second = second;
  in->hold_top_half = in->traits.top_bottom && second == nullptr;
}

namespace {

// Two decoded views (JPEG, PNG) are decoded at once when the library may
// use threads, each on a thread of its own, which leaves this one to make
// and write the rows. PNM rows cost little more to read than to copy, and
// keep to this thread.
bool reads_ahead(const pair_input& in) {
  const auto decoded = [](int format) {
    return format == jpeg_format || format == png_format || format == heif_format;
  };
  return pm_threads(in.context) > 1 && view_per_stream(in.layout) && in.width > 0 &&
         in.height > 0 && (decoded(in.first_format) || decoded(in.second_format));
}

void stop_reading_ahead(pair_input* in) {
  for (view_reader** reader : {&in->left_reader, &in->right_reader}) {
    if (*reader == nullptr) continue;
    stop_view_reader(*reader);
    *reader = nullptr;
  }
}

}  // namespace

pm_status begin_pair_frame(pair_input* in, int frame, bool* begun) {
  *begun = false;
  stop_reading_ahead(in);
  if (frame > 1) {
    bool exists = false;
    RETURN_IF_FAILED(next_frame_exists(in, frame, &exists));
    if (!exists) return pm_ok;
  }
  header first{};
  RETURN_IF_FAILED(read_header(in->first, &first));
  in->first_format = first.format;
  in->input_width = first.width;
  in->maxval = first.maxval;
  in->view_width = in->width = first.width;
  in->view_height = in->height = first.height;
  in->middle = 0;
  if (view_per_stream(in->layout)) {
    header second{};
    RETURN_IF_FAILED(read_header(in->second, &second));
    in->second_format = second.format;
    // A stereo file's right view of another size but the same shape (a
    // LIF's may be half the left's) is read at the left's.
    const double across = static_cast<double>(first.width) * second.height;
    const double down = static_cast<double>(second.width) * first.height;
    if (in->layout == pair_layout::mpo && first.maxval == second.maxval &&
        (first.width != second.width || first.height != second.height) && across > 0 &&
        std::abs(across - down) <= 0.01 * across) {
      pm_warn(in->context,
              "%s: its right view is %dx%d and its left %dx%d: the right view is scaled to "
              "the left's",
              pm_streamname(in->first), second.width, second.height, first.width, first.height);
      RETURN_IF_FAILED(pm_scaleimage(in->second, first.width, first.height));
      second.width = first.width;
      second.height = first.height;
    }
    if (in->layout == pair_layout::depth) {
      RETURN_IF_FAILED(begin_depth_map(in, first, &second));
    } else if (first.width != second.width || first.height != second.height ||
               first.maxval != second.maxval ||
               pair_family_of(first.format) != pair_family_of(second.format)) {
      return fail_mismatch(in, first, second);
    }
  } else if (in->traits.side_by_side) {
    if (first.width % 2 != 0) leave_out_middle(in, true, first.width);
    in->view_width = first.width / 2;
    in->width = in->traits.squeezed ? 2 * in->view_width : in->view_width;
  } else {
    if (first.height % 2 != 0) leave_out_middle(in, false, first.height);
    in->view_height = first.height / 2;
    in->height = in->traits.squeezed ? 2 * in->view_height : in->view_height;
    if (in->second != nullptr) {
      header second{};
      RETURN_IF_FAILED(read_header(in->second, &second));
      in->second_format = second.format;
    }
  }
  in->view_rows_read = 0;
  in->bottom_half_reached = false;
  // The first frame of one packed picture: are its halves one scene?
  if (frame == 1 && !view_per_stream(in->layout))
    begin_likeness(&in->likeness, in->width, in->height);
  else
    in->likeness.gathering = false;
  const auto grey_family = [](int format) {
    return pair_family_of(format) == pair_family::bitmap ||
           pair_family_of(format) == pair_family::graymap;
  };
  in->left_rows_grey = grey_family(in->first_format);
  in->right_rows_grey =
      grey_family(view_per_stream(in->layout) ? in->second_format : in->first_format);
  if (in->width > 0 && in->height > 0) RETURN_IF_FAILED(allocate_rows(in));
  if (synthesizes(in->layout)) RETURN_IF_FAILED(begin_synthesis(in));
  if (in->remade != nullptr) RETURN_IF_FAILED(begin_remade_right(in));
  if (reads_ahead(*in)) {
    RETURN_IF_FAILED(start_view_reader(in->context, in->first, in->input_width, in->maxval,
                                       in->height, &in->left_reader));
    RETURN_IF_FAILED(start_view_reader(in->context, in->second, in->input_width, in->maxval,
                                       in->height, &in->right_reader));
  }
  *begun = true;
  return pm_ok;
}

int pair_view_rows(const pair_input* in) { return in->width == 0 ? 0 : in->height; }

pm_status hold_pair_frame(pair_input* in,
                          void (*each_row)(void* context, const rgb_pixel* left,
                                           const rgb_pixel* right),
                          void* context) {
  pm_context* ctx = in->context;
  const int rows = pair_view_rows(in);
  const bool wide = in->maxval > 255;
  const size_t row_bytes = packed_row_bytes(in->width, wide);
  if (rows > 0 && row_bytes > SIZE_MAX / 2 / static_cast<size_t>(rows))
    return pm_fail(ctx, pm_no_memory, "out of memory: a frame of %d x %d cannot be held", in->width,
                   rows);
  const size_t bytes = 2 * row_bytes * static_cast<size_t>(rows);
  const size_t limit = pm_memorylimit(ctx);
  if (bytes > limit)
    return pm_fail(ctx, pm_no_memory,
                   "--align=each holds each frame's two views, and these need %zu MiB, more than "
                   "the limit of %zu MiB: --memory-limit=SIZE raises it",
                   (bytes >> 20) + 1, limit >> 20);
  if (bytes > in->held_frame_bytes || in->held_left.samples == nullptr) {
    pm_freerows(ctx, in->held_left.samples);
    in->held_left.samples = nullptr;
    in->held_frame_bytes = 0;
    RETURN_IF_FAILED(
        pm_allocrows(ctx, 2 * static_cast<size_t>(rows), row_bytes, &in->held_left.samples));
    in->held_frame_bytes = bytes;
  }
  if (in->width > in->replayed_capacity) {
    RETURN_IF_FAILED(grow_row(ctx, &in->replayed_left, in->width));
    RETURN_IF_FAILED(grow_row(ctx, &in->replayed_right, in->width));
    in->replayed_capacity = in->width;
  }
  in->held_left = {in->held_left.samples, rows, in->width, wide};
  in->held_right = {
      static_cast<unsigned char*>(in->held_left.samples) + static_cast<size_t>(rows) * row_bytes,
      rows, in->width, wide};
  for (int y = 0; y < rows; ++y) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    RETURN_IF_FAILED(read_view_rows(in, &left, &right));
    pack_row(in->held_left, y, left);
    pack_row(in->held_right, y, right);
    each_row(context, left, right);
  }
  in->replaying = true;
  in->view_rows_read = 0;
  return pm_ok;
}

size_t packed_room_bytes(const pair_input* in) {
  return std::max(6 * static_cast<size_t>(in->width), 3 * static_cast<size_t>(in->input_width));
}

bool reads_rows_straight(const pair_input* in) {
  return view_per_stream(in->layout) && !synthesizes(in->layout) && in->remade == nullptr &&
         !in->replaying && in->input_width == in->width && in->right_reader == nullptr &&
         in->left_reader == nullptr;
}

pm_status read_view_rows_into(pair_input* in, rgb_pixel* left, rgb_pixel* right) {
  RETURN_IF_FAILED(ppm_readrow(in->first, left, in->input_width));
  RETURN_IF_FAILED(ppm_readrow(in->second, right, in->input_width));
  in->last_left = left;
  in->last_right = right;
  ++in->view_rows_read;
  return pm_ok;
}

bool reads_packed_rows(const pair_input* in) {
  if (in->maxval > 255 || in->replaying || synthesizes(in->layout) || in->remade != nullptr ||
      in->right_reader != nullptr || in->left_reader != nullptr || in->traits.squeezed)
    return false;
  return view_per_stream(in->layout) || in->traits.side_by_side || in->second != nullptr;
}

pm_status begin_packed_rows(pair_input* in) {
  // The bottom half's stream starts at the top of the picture: it is moved
  // to the half once, however often the rows are begun.
  if (in->traits.top_bottom && in->second != nullptr && !in->bottom_half_reached) {
    RETURN_IF_FAILED(ppm_skiprows(in->second, in->view_height + in->middle));
    in->bottom_half_reached = true;
  }
  return pm_ok;
}

namespace {

pm_stream* try_read_packed_rows_unseen(pair_input* in, unsigned char* room,
                                       const unsigned char** left, const unsigned char** right) {
  const int w = in->input_width;
  unsigned char* second_half =
      room + 3 * (static_cast<size_t>(in->width) + (in->traits.side_by_side ? in->middle : 0));
  const unsigned char* first_view = room;
  const unsigned char* second_view = second_half;
  // A side-by-side picture's row is both views' rows, one after the other
  // (a film's lent where it lies, not copied).
  if (ppm_lendpackedrow(in->first, room, w, &first_view) != pm_ok) return in->first;
  if (in->traits.side_by_side)
    second_view = first_view + (second_half - room);
  else if (ppm_lendpackedrow(in->second, second_half, w, &second_view) != pm_ok)
    return in->second;
  const bool right_first = in->traits.right_view_first;
  *left = right_first ? second_view : first_view;
  *right = right_first ? first_view : second_view;
  ++in->view_rows_read;
  return nullptr;
}

}  // namespace

pm_stream* try_read_packed_view_rows(pair_input* in, unsigned char* room,
                                     const unsigned char** left, const unsigned char** right) {
  pm_stream* failed = try_read_packed_rows_unseen(in, room, left, right);
  if (failed == nullptr && in->likeness.gathering)
    add_likeness_rows(&in->likeness, in->view_rows_read - 1, *left, *right);
  return failed;
}

void keep_view_failures(pair_input* in, bool keep) {
  pm_keepfailures(in->first, keep);
  if (in->second != nullptr) pm_keepfailures(in->second, keep);
}

pm_status read_packed_view_rows(pair_input* in, unsigned char* room, const unsigned char** left,
                                const unsigned char** right) {
  RETURN_IF_FAILED(begin_packed_rows(in));
  if (pm_stream* failed = try_read_packed_view_rows(in, room, left, right))
    return pm_streamstatus(failed);
  return pm_ok;
}

bool lends_packed_rows(const pair_input* in) {
  return reads_packed_rows(in) && ppm_lendsrows(in->first) &&
         (in->second == nullptr || ppm_lendsrows(in->second));
}

bool reads_packed_views_apart(const pair_input* in) {
  return reads_packed_rows(in) && !in->traits.side_by_side;
}

pm_status read_packed_view_rows_into(pair_input* in, unsigned char* left, unsigned char* right) {
  RETURN_IF_FAILED(begin_packed_rows(in));
  const bool right_first = in->traits.right_view_first;
  RETURN_IF_FAILED(ppm_readpackedrow(in->first, right_first ? right : left, in->input_width));
  RETURN_IF_FAILED(ppm_readpackedrow(in->second, right_first ? left : right, in->input_width));
  ++in->view_rows_read;
  return pm_ok;
}

namespace {

pm_status read_view_rows_unseen(pair_input* in, const rgb_pixel** left, const rgb_pixel** right);

}  // namespace

pm_status read_view_rows(pair_input* in, const rgb_pixel** left, const rgb_pixel** right) {
  RETURN_IF_FAILED(read_view_rows_unseen(in, left, right));
  // A view and its depth: the right view is made from them.
  if (synthesizes(in->layout) && !in->replaying) {
    synthesize_right_row(*left, *right, in->width, in->mapping, in->synthesized, in->disparities);
    *right = in->synthesized;
    in->last_right = *right;
  }
  if (in->remade != nullptr) {
    disparity_row(*in->remade, *left, in->width, in->maxval, in->view_rows_read - 1,
                  in->disparities + in->width);
    const hidden_source hidden{*right, in->remade->offset, in->remade->scale};
    synthesize_right_row_from(*left, in->width, in->synthesized, in->disparities,
                              in->remade->right_on_left_rows ? &hidden : nullptr);
    *right = in->synthesized;
    in->last_right = *right;
  }
  if (in->likeness.gathering)
    add_likeness_rows(&in->likeness, in->view_rows_read - 1, *left, *right);
  return pm_ok;
}

double first_frame_likeness(const pair_input* in) { return views_likeness(in->likeness); }

namespace {

pm_status read_view_rows_unseen(pair_input* in, const rgb_pixel** left, const rgb_pixel** right) {
  if (in->replaying) {
    // The rows come back out of memory, into rows of their own: a layout
    // has no second row of its own, and its first row is the picture's.
    unpack_row(in->held_left, in->view_rows_read, in->replayed_left);
    unpack_row(in->held_right, in->view_rows_read, in->replayed_right);
    *left = in->replayed_left;
    *right = in->replayed_right;
    ++in->view_rows_read;
    return pm_ok;
  }
  // A squeezed top-bottom row serves two output rows: every second call
  // hands out the rows of the call before.
  if (in->traits.top_bottom && in->traits.squeezed && in->view_rows_read % 2 == 1) {
    *left = in->last_left;
    *right = in->last_right;
    ++in->view_rows_read;
    return pm_ok;
  }
  const int w = in->input_width;
  const rgb_pixel* first_view;
  const rgb_pixel* second_view;
  if (view_per_stream(in->layout)) {
    if (in->left_reader != nullptr) {
      RETURN_IF_FAILED(next_view_row(in->left_reader, left));
      RETURN_IF_FAILED(next_view_row(in->right_reader, right));
    } else {
      RETURN_IF_FAILED(ppm_readrow(in->first, in->first_row, w));
      RETURN_IF_FAILED(ppm_readrow(in->second, in->second_row, w));
      *left = in->first_row;
      *right = in->second_row;
    }
    ++in->view_rows_read;
    return pm_ok;
  }
  if (in->traits.side_by_side) {
    RETURN_IF_FAILED(ppm_readrow(in->first, in->first_row, w));
    first_view = in->first_row;
    second_view = in->first_row + in->view_width + in->middle;
    if (in->traits.squeezed) {
      stretch_row_twice(first_view, in->left_view, in->width);
      stretch_row_twice(second_view, in->right_view, in->width);
      first_view = in->left_view;
      second_view = in->right_view;
    }
  } else if (in->second != nullptr) {
    RETURN_IF_FAILED(begin_packed_rows(in));
    RETURN_IF_FAILED(ppm_readrow(in->first, in->first_row, w));
    RETURN_IF_FAILED(ppm_readrow(in->second, in->second_row, w));
    first_view = in->first_row;
    second_view = in->second_row;
  } else {
    if (in->view_rows_read == 0) {
      for (int y = 0; y < in->view_height; ++y)
        RETURN_IF_FAILED(ppm_readrow(in->first, in->held_rows + static_cast<size_t>(y) * w, w));
      if (in->middle == 1) RETURN_IF_FAILED(ppm_readrow(in->first, in->second_row, w));
    }
    RETURN_IF_FAILED(ppm_readrow(in->first, in->second_row, w));
    const int top_row = in->traits.squeezed ? in->view_rows_read / 2 : in->view_rows_read;
    first_view = in->held_rows + static_cast<size_t>(top_row) * w;
    second_view = in->second_row;
  }
  const bool right_first = in->traits.right_view_first;
  *left = right_first ? second_view : first_view;
  *right = right_first ? first_view : second_view;
  in->last_left = *left;
  in->last_right = *right;
  ++in->view_rows_read;
  return pm_ok;
}

}  // namespace

pm_status end_pair_frame(pair_input* in) {
  stop_reading_ahead(in);
  in->replaying = false;
  // The top stream of a top-bottom picture still has the bottom half before
  // it. (Rows of width 0 are never read: such a picture is complete as it is.)
  if (in->traits.top_bottom && in->second != nullptr && in->input_width > 0)
    RETURN_IF_FAILED(ppm_skiprows(in->first, in->view_height + in->middle));
  return pm_ok;
}

void close_pair_input(pair_input* in) {
  stop_reading_ahead(in);
  pm_context* ctx = in->context;
  if (in->first != nullptr) pm_closestream(in->first);
  if (in->second != nullptr) pm_closestream(in->second);
  if (ctx != nullptr) {
    for (rgb_pixel* row : {in->first_row, in->second_row, in->left_view, in->right_view,
                           in->held_rows, in->replayed_left, in->replayed_right, in->synthesized})
      pm_freerows(ctx, row);
    pm_freerows(ctx, in->disparities);
    pm_freerows(ctx, in->held_left.samples);
  }
  *in = pair_input{};
}

const pm_stream* pair_left_stream(const pair_input* in) { return in->first; }

const pm_stream* pair_right_stream(const pair_input* in) {
  return view_per_stream(in->layout) ? in->second : in->first;
}
