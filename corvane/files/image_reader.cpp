/*
 * Skips rows by decoding each over the last in scratch, counting only successes.
 */
#include "files/image_reader.h"

#include "files/stream.h"

bool reader_skip_by_reading(pm_stream* s, rgb_pixel* scratch, int count) {
  for (int k = 0; k < count; ++k) {
    if (!s->reader->read_row(s, scratch)) return false;
    ++s->rows_done;
  }
  return true;
}
