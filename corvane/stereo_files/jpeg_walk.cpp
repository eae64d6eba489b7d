/*
 * Finds where JPEGs begin and end by stepping from marker to marker, with no decoding. Segments
 * are skipped by their stated length, and only a scan's data is searched byte by byte. All of it
 * works through the stream's one read position, so each public function seeks to its start first
 * and leaves the position moved. Counting alternates a walk with a search for the next start, and
 * relies on where a failed walk stopped.
 */
#include "stereo_files/jpeg_walk.h"

#include <algorithm>
#include <cstring>

namespace {

// The next byte of the stream, or -1 at its end.
int next_byte(pm_stream* s) {
  if (s->begin == s->end && stream_fill(s, 1) == 0) return -1;
  return s->buffer[s->begin++];
}

// C4, C8 and CC lie in the same range but are not frame headers, so their bytes must not be read
// as a size.
bool is_frame_marker(int m) {
  return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

// Past a scan's entropy-coded data: to the FF of the marker that ends it
// (a byte stuffed after FF, 00, and the restart markers belong to the data).
bool skip_entropy_data(pm_stream* s) {
  for (;;) {
    if (s->begin == s->end && stream_fill(s, 1) == 0) return false;
    const unsigned char* from = s->buffer + s->begin;
    const void* ff = std::memchr(from, 0xff, s->end - s->begin);
    if (ff == nullptr) {
      s->begin = s->end;
      continue;
    }
    s->begin += static_cast<size_t>(static_cast<const unsigned char*>(ff) - from);
    if (stream_fill(s, 2) < 2) return false;
    const int after = s->buffer[s->begin + 1];
    if (after == 0x00 || (after >= 0xd0 && after <= 0xd7) || after == 0xff) {
      // After FF FF only one byte is passed, since the second FF may itself begin the marker: FF
      // FF D9 still ends at FF D9.
      s->begin += after == 0xff ? 1 : 2;
      continue;
    }
    return true;
  }
}

}  // namespace

bool walk_jpeg(pm_stream* s, uint64_t start, jpeg_extent* out, bool* cut_short) {
  *cut_short = false;
  stream_seek(s, start);
  // A file that ends within these two bytes counts as no JPEG, not as one cut short.
  if (next_byte(s) != 0xff || next_byte(s) != 0xd8) return false;
  jpeg_extent e;
  e.start = start;
  bool scanned = false;
  for (;;) {
    int b = next_byte(s);
    if (b < 0) return *cut_short = true, false;
    if (b != 0xff) return false;
    int marker;
    do marker = next_byte(s);
    while (marker == 0xff);
    if (marker < 0) return *cut_short = true, false;
    if (marker == 0xd9) {
      if (!scanned || e.components == 0) return false;
      e.end = stream_tell(s);
      *out = e;
      return true;
    }
    // These markers stand alone; reading a length after them would swallow the next marker.
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
    if (marker == 0xd8 || marker == 0x00) return false;
    const int high = next_byte(s), low = next_byte(s);
    if (low < 0) return *cut_short = true, false;
    const int length = high << 8 | low;
    // The length counts its own two bytes, so a smaller one would make the skip below wrap to a
    // huge offset.
    if (length < 2) return false;
    if (is_frame_marker(marker)) {
      unsigned char frame[6];
      if (length < 8) return false;
      if (!stream_read_exactly(s, frame, 6)) return *cut_short = true, false;
      // frame[0] is the sample precision; the bytes 04 38 here give a height of 1080.
      e.height = frame[1] << 8 | frame[2];
      e.width = frame[3] << 8 | frame[4];
      e.components = frame[5];
      stream_seek(s, stream_tell(s) + static_cast<uint64_t>(length - 8));
    } else {
      // Skipping by length keeps the end marker of a thumbnail embedded in a segment from ending
      // the walk.
      stream_seek(s, stream_tell(s) + static_cast<uint64_t>(length - 2));
    }
    if (marker == 0xda) {
      if (e.components == 0) return false;
      if (!skip_entropy_data(s)) return *cut_short = true, false;
      scanned = true;
    }
  }
}

uint64_t next_jpeg_start(pm_stream* s, uint64_t from) {
  stream_seek(s, from);
  for (;;) {
    if (stream_fill(s, 3) < 3) return UINT64_MAX;
    const unsigned char* p = s->buffer + s->begin;
    const size_t available = s->end - s->begin;
    // Every place but the last two, whose three bytes may run past the buffer.
    for (size_t i = 0; i + 2 < available; ++i)
      if (p[i] == 0xff && p[i + 1] == 0xd8 && p[i + 2] == 0xff) {
        s->begin += i;
        return stream_tell(s);
      }
    // The last two bytes are kept, as they may be the FF D8 of a start whose third byte is not yet
    // buffered.
    s->begin = s->end - 2;
  }
}

bool read_jpeg_frame_size(pm_stream* s, uint64_t start, int* width, int* height) {
  stream_seek(s, start);
  unsigned char b[4];
  if (!stream_read_exactly(s, b, 2) || b[0] != 0xff || b[1] != 0xd8) return false;
  for (;;) {
    if (!stream_read_exactly(s, b, 4) || b[0] != 0xff || b[1] == 0xda || b[1] == 0xd9) return false;
    const int length = b[2] << 8 | b[3];
    if (length < 2) return false;
    if (is_frame_marker(b[1])) {
      unsigned char frame[5];
      if (length < 7 || !stream_read_exactly(s, frame, sizeof frame)) return false;
      *height = frame[1] << 8 | frame[2];
      *width = frame[3] << 8 | frame[4];
      return true;
    }
    stream_seek(s, stream_tell(s) + static_cast<uint64_t>(length - 2));
  }
}

stacked_jpegs count_stacked_jpegs(pm_stream* s) {
  stacked_jpegs found;
  jpeg_extent piece;
  bool cut = false;
  if (!walk_jpeg(s, 0, &piece, &cut)) {
    found.cut_short = cut;
    return found;
  }
  found.pictures = 1;
  uint64_t at = piece.end;
  for (;;) {
    const uint64_t next = next_jpeg_start(s, at);
    if (next == UINT64_MAX) break;
    if (walk_jpeg(s, next, &piece, &cut)) {
      ++found.pictures;
      at = piece.end;
      continue;
    }
    if (cut) found.cut_short = true;
    // Going at least past the three matched bytes keeps the search from finding the same place
    // again.
    at = std::max(next + 3, stream_tell(s));
  }
  return found;
}
