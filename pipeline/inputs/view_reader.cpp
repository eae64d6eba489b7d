#include "view_reader.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Rows in the ring: enough to ride out a JPEG decoder's iMCU rows (up to
// 16 rows come at once) and the other view's.
constexpr int ring_rows = 48;

}  // namespace

// 8-bit rows go through the ring packed, three bytes a pixel, and are
// widened on the taker's thread into one row that stays in its cache: a
// ring of 12-byte rows costs its writes and reads in memory.
struct view_reader {
  pm_stream* stream;
  int width;
  unsigned maxval;
  int format;
  int rows;
  bool packed;
  void* ring[ring_rows];
  rgb_pixel* widened;  // the packed row last taken, as pixels
  std::mutex lock;
  std::condition_variable filled, emptied;
  int produced = 0;  // rows in the ring so far, in all
  int released = 0;  // rows the caller is done with
  int taken = 0;     // rows handed to the caller
  bool failed = false, stopping = false;
  pthread_t thread;
};

namespace {

void* read_rows(void* context) {
  auto* r = static_cast<view_reader*>(context);
  for (int y = 0; y < r->rows; ++y) {
    {
      std::unique_lock<std::mutex> held(r->lock);
      r->emptied.wait(held, [&] { return r->stopping || r->produced < r->released + ring_rows; });
      if (r->stopping) return nullptr;
    }
    void* row = r->ring[y % ring_rows];
    const bool read = r->packed ? ppm_tryreadpackedrow(r->stream, static_cast<unsigned char*>(row),
                                                       r->width, r->maxval, r->format)
                                : ppm_tryreadppmrow(r->stream, static_cast<rgb_pixel*>(row),
                                                    r->width, r->maxval, r->format);
    std::lock_guard<std::mutex> held(r->lock);
    if (!read) {
      r->failed = true;
      r->filled.notify_all();
      return nullptr;
    }
    ++r->produced;
    r->filled.notify_all();
  }
  return nullptr;
}

void join(view_reader* r) {
  {
    std::lock_guard<std::mutex> held(r->lock);
    r->stopping = true;
  }
  r->emptied.notify_all();
  pthread_join(r->thread, nullptr);
}

void free_reader(view_reader* r) {
  for (void* row : r->ring) pm_freerow(row);
  pm_freerow(r->widened);
  delete r;
}

// A report elsewhere ends the run while the thread may be decoding.
void stop_for_failure(void* reader) {
  join(static_cast<view_reader*>(reader));
  free_reader(static_cast<view_reader*>(reader));
}

}  // namespace

view_reader* start_view_reader(pm_stream* stream, int width, unsigned maxval, int format,
                               int rows) {
  auto* r = new (std::nothrow) view_reader;
  if (r == nullptr) pm_errorf("out of memory: cannot start a view's reader");
  r->stream = stream;
  r->width = width;
  r->maxval = maxval;
  r->format = format;
  r->rows = rows;
  r->packed = maxval <= 255;
  for (void*& row : r->ring) row = pm_allocrow(width, r->packed ? 3 : sizeof(rgb_pixel));
  r->widened = r->packed ? static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel))) : nullptr;
  const int error = pm_startthread(&r->thread, read_rows, r);
  if (error != 0) pm_errorf("cannot start a thread to read a view: %s", std::strerror(error));
  pm_on_failure(stop_for_failure, r);
  return r;
}

const rgb_pixel* next_view_row(view_reader* r) {
  std::unique_lock<std::mutex> held(r->lock);
  if (r->taken > 0) {
    r->released = r->taken;
    r->emptied.notify_all();
  }
  r->filled.wait(held, [&] { return r->produced > r->taken || r->failed; });
  if (r->produced == r->taken) {
    // This row could not be read: the thread has ended; say why.
    held.unlock();
    const pm_stream* stream = r->stream;
    stop_view_reader(r);
    pm_reportfailure(stream);
  }
  void* row = r->ring[r->taken++ % ring_rows];
  if (!r->packed) return static_cast<const rgb_pixel*>(row);
  pm_widenpackedrow(static_cast<const unsigned char*>(row), r->widened, r->width);
  return r->widened;
}

void stop_view_reader(view_reader* r) {
  pm_no_longer_on_failure(stop_for_failure, r);
  join(r);
  free_reader(r);
}
