// Where the two views come from: two files, or one picture that holds both,
// frame after frame. Reads headers, checks that they form a pair, and hands
// out one row of each view at a time.
#pragma once

#include "corvane.h"
#include "disparity_rows.h"
#include "pair_layout.h"
#include "resample.h"
#include "view_likeness.h"
#include "view_reader.h"
#include "view_synthesis.h"

// A right view made from the left one and its depth (--depth, a LIF of
// one view): lighter nearer unless near_is_dark; the disparities from
// far_columns to near_columns where given, else from 0 (far, at the
// screen) to a share of the width (near).
struct view_synthesis_settings {
  bool near_is_dark = false;
  bool range_given = false;
  double near_columns = 0, far_columns = 0;
  double near_share = 1.0 / 15;
};

struct pair_input {
  pm_context* context = nullptr;
  pair_layout layout = pair_layout::two_files;
  layout_traits traits{};
  // Two files: the left and the right stream. One picture: the picture's
  // stream, and for a top-bottom picture in a regular file a second stream
  // on the same file that reads the bottom half.
  pm_stream* first = nullptr;
  pm_stream* second = nullptr;
  bool hold_top_half = false;  // a top-bottom picture from a pipe

  // The current frame: the inputs' headers and each view's size.
  int input_width = 0;
  int first_format = 0, second_format = 0;
  unsigned maxval = 0;
  int view_width = 0, view_height = 0;  // as stored in the input
  int width = 0, height = 0;            // each view once stretched: the output's size
  // A side-by-side picture of odd width (top-bottom of odd height) has a
  // middle column (row) that belongs to neither view: 1, and it is left out.
  int middle = 0;
  bool told_of_middle = false;  // warned once for the run
  int view_rows_read = 0;
  bool bottom_half_reached = false;  // the second stream of a top-bottom file is at its half
  // PGM and PBM rows hold three equal samples in every pixel.
  bool left_rows_grey = false, right_rows_grey = false;
  const rgb_pixel* last_left = nullptr;  // the rows handed out last
  const rgb_pixel* last_right = nullptr;

  // Row buffers, grown when a frame needs more.
  int row_capacity = 0;
  rgb_pixel* first_row = nullptr;
  rgb_pixel* second_row = nullptr;
  rgb_pixel* left_view = nullptr;  // stretched views of a squeezed side-by-side picture
  rgb_pixel* right_view = nullptr;
  long long held_capacity = 0;  // pixels
  rgb_pixel* held_rows = nullptr;

  // Each view's rows read ahead on a thread of its own (decoded views).
  view_reader* left_reader = nullptr;
  view_reader* right_reader = nullptr;

  // A frame held whole (hold_pair_frame), both views packed, served again
  // into rows of its own.
  bool replaying = false;
  packed_ring held_left{}, held_right{};
  rgb_pixel* replayed_left = nullptr;
  rgb_pixel* replayed_right = nullptr;
  int replayed_capacity = 0;
  size_t held_frame_bytes = 0;

  // One packed picture: how alike its two views' rows and columns are in
  // the first frame (is the layout right?).
  view_likeness likeness;

  // A left view and its depth: the right view made row by row.
  view_synthesis_settings synthesis;
  depth_mapping mapping;
  rgb_pixel* synthesized = nullptr;
  double* disparities = nullptr;
  int synthesis_capacity = 0;

  // --depth-scale: the right view remade from the left one and this map
  // of its disparities (the caller's, set before the frame is begun); the
  // right view as read is read and left.
  const disparity_map* remade = nullptr;
};

// Opens the inputs: names[0] and names[1] for two files, names[0] alone for
// a layout. Nothing is read yet. Every call below returns a status; after a
// failure, close_pair_input still frees what was opened.
pm_status open_pair_input(pm_context* ctx, pair_input* input, pair_layout layout,
                          const char* const* names);

// The same for streams opened elsewhere (a film's frames): first and second
// for two inputs, first alone for a layout (a top-bottom one holds its top
// half). The input takes them.
void open_pair_input_streams(pm_context* ctx, pair_input* input, pair_layout layout,
                             pm_stream* first, pm_stream* second);

// Where a run's pair comes from: files by name, or a program's own sources
// of rows (a film's frames), each opened anew for every pass over the
// first frame (a measuring pass, then the run).
struct pair_source {
  pair_layout layout = pair_layout::two_files;
  view_synthesis_settings synthesis;  // for the layouts of a view and its depth
  const char* names[2] = {nullptr, nullptr};
  // A program's sources: open_stream(state, index, &stream) opens input
  // index (0, or 1 for a second film) from its first frame not yet read
  // by the run.
  pm_status (*open_stream)(void* state, int index, pm_stream** stream) = nullptr;
  void* state = nullptr;
};

// Opens the source's inputs as open_pair_input does.
pm_status open_pair_source(pm_context* ctx, pair_input* input, const pair_source& source);

// Reads the headers of the next frame and checks them: the pairing rule for
// two files, an even width (height) for a side-by-side (top-bottom) picture.
// For frame 1 the headers must be there; after it, *begun is false where
// every input ends, and an input that ends before the others fails.
// Allocates the rows that the frame needs, before anything is written.
pm_status begin_pair_frame(pair_input* input, int frame, bool* begun);

// The number of view rows in the frame, as many as the output has (0 when
// the rows are empty); a row of a squeezed top-bottom picture is handed out
// twice, as two rows.
int pair_view_rows(const pair_input* input);

// The next row of each view, width pixels each, valid until the next call.
pm_status read_view_rows(pair_input* input, const rgb_pixel** left, const rgb_pixel** right);

// After a packed picture's first frame: how alike its two views are, -1 to
// 1 (views_likeness); 1 for views from files of their own.
double first_frame_likeness(const pair_input* input);

// The bytes one room of packed rows needs: both views' rows, or a
// side-by-side picture's whole row.
size_t packed_room_bytes(const pair_input* input);

// Whether the views' rows come straight from two files, as read, so that
// read_view_rows_into can put them where the caller wants them: a run that
// hands rows to worker threads then need not copy them.
bool reads_rows_straight(const pair_input* input);

// The next row of each view, read into left and right (width pixels each);
// for inputs that reads_rows_straight says so of.
pm_status read_view_rows_into(pair_input* input, rgb_pixel* left, rgb_pixel* right);

// Whether the next rows can be read packed (8-bit samples, three bytes a
// pixel) by read_packed_view_rows: an 8-bit frame of two files, or of one
// picture side by side or top-bottom (not squeezed, and a top-bottom one
// from a regular file), read in turn on this thread.
bool reads_packed_rows(const pair_input* input);

// The next row of each view, packed, read into room (2 * width pixels of 3
// bytes); left and right point into it.
pm_status read_packed_view_rows(pair_input* input, unsigned char* room, const unsigned char** left,
                                const unsigned char** right);

// Whether read_packed_view_rows takes its rows where the streams lend them
// (a film's frame, decoded), which costs nothing: no thread to read them
// ahead is needed.
bool lends_packed_rows(const pair_input* input);

// Whether read_packed_view_rows_into serves the rows: reads_packed_rows
// says so and each view comes from a stream of its own (not side by side).
bool reads_packed_views_apart(const pair_input* input);

// The next row of each view, packed, read straight into left and right
// (width pixels of 3 bytes each).
pm_status read_packed_view_rows_into(pair_input* input, unsigned char* left, unsigned char* right);

// The same in two parts, for a thread that reads while others work:
// begin_packed_rows on the run's thread before the frame's first row, then
// try_read_packed_view_rows on the reading thread, which returns the stream
// that failed (nullptr when the rows were read): with keep_view_failures on,
// its failure is said only when pm_streamstatus asks for it, in its turn.
pm_status begin_packed_rows(pair_input* input);
pm_stream* try_read_packed_view_rows(pair_input* input, unsigned char* room,
                                     const unsigned char** left, const unsigned char** right);
void keep_view_failures(pair_input* input, bool keep);

// Reads the frame's view rows whole into memory (both views, 3 bytes a
// pixel each, 6 at 16 bits, within the library's memory limit), handing
// each pair of rows to each_row as it goes; read_view_rows then serves the
// frame again from memory. For measuring every frame of a stream.
pm_status hold_pair_frame(pair_input* input,
                          void (*each_row)(void* context, const rgb_pixel* left,
                                           const rgb_pixel* right),
                          void* context);

// Reads past what the frame's last view row left unread, so that the next
// frame can begin.
pm_status end_pair_frame(pair_input* input);

// The stream the left view is read from, for its metadata.
const pm_stream* pair_left_stream(const pair_input* input);
// The stream the right view is read from (the picture's, for one picture).
const pm_stream* pair_right_stream(const pair_input* input);

// Closes the streams and frees the rows.
void close_pair_input(pair_input* input);
