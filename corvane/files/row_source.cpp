/*
 * Lets a caller's row callbacks be read through the same image_reader table as a picture format.
 * begin takes each frame's size from the source, unless next_image has already asked for it, and
 * rows then come either packed as bytes or widened into pixels. What must last between frames
 * hangs on the stream's codec pointer until free_row_source_state.
 */
#include "files/row_source.h"

#include <cstdlib>

#include "context/report_text.h"
#include "files/pixel_bytes.h"
#include "files/stream.h"

namespace {

// A frame begun by next_image, whose header begin then gives; and a row
// for pixel rows made of the source's packed ones.
struct source_state {
  bool begun = false;
  bool ended = false;
  int width = 0, height = 0;
  unsigned char* packed = nullptr;
  size_t packed_capacity = 0;
};

source_state* state_of(pm_stream* s) {
  if (s->codec == nullptr) s->codec = new (std::nothrow) source_state;
  return static_cast<source_state*>(s->codec);
}

bool ask_frame(pm_stream* s, source_state* st) {
  char why[pm_report_bytes] = "";
  if (!s->row_source->begin_frame(s->row_state, &st->width, &st->height, &st->ended, why,
                                  sizeof why))
    return stream_failf(s, "%s", why);
  st->begun = true;
  return true;
}

bool begin(pm_stream* s) {
  source_state* st = state_of(s);
  if (st == nullptr) return stream_fail_memory(s, "out of memory: cannot read %s", s->name);
  // Asking the source moves it on to a new frame. After next_image has asked, begin uses that
  // answer, as a second call would skip a frame; clearing begun makes the following begin ask
  // again.
  if (!st->begun && !ask_frame(s, st)) return false;
  st->begun = false;
  if (st->ended) return stream_failf(s, "%s: no frame could be decoded", s->name);
  s->width = st->width;
  s->height = st->height;
  s->maxval = 255;
  s->format = row_source_format;
  return true;
}

bool read_packed_row(pm_stream* s, unsigned char* row) {
  char why[pm_report_bytes] = "";
  if (!s->row_source->read_row(s->row_state, row, why, sizeof why))
    return stream_failf(s, "%s", why);
  return true;
}

bool read_row(pm_stream* s, rgb_pixel* row) {
  source_state* st = state_of(s);
  const size_t bytes = 3 * static_cast<size_t>(s->width);
  // The buffer only grows and is kept between rows and frames: a width of 640 needs 1920 bytes,
  // and a narrower frame afterwards reuses them. The old contents are not needed, so it is freed
  // and allocated anew.
  if (bytes > st->packed_capacity) {
    std::free(st->packed);
    st->packed = static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1));
    st->packed_capacity = st->packed != nullptr ? bytes : 0;
    if (st->packed == nullptr)
      return stream_fail_memory(s, "out of memory: cannot read %s", s->name);
  }
  if (!read_packed_row(s, st->packed)) return false;
  widen_rgb_bytes_row(st->packed, row, static_cast<size_t>(s->width));
  return true;
}

bool next_image(pm_stream* s, bool* another) {
  source_state* st = state_of(s);
  if (!ask_frame(s, st)) return false;
  *another = !st->ended;
  return true;
}

bool packs_rows(const pm_stream*) { return true; }

// The frame's rows were all read: its state stays for the next frame.
void end(pm_stream*) {}

}  // namespace

// The state is the stream's for all its frames: freed with it.
void free_row_source_state(pm_stream* s) {
  auto* st = static_cast<source_state*>(s->codec);
  if (st == nullptr) return;
  std::free(st->packed);
  delete st;
  s->codec = nullptr;
}

const image_reader row_source_reader = {"rows",     begin, read_row,   reader_skip_by_reading,
                                        next_image, end,   packs_rows, read_packed_row};
