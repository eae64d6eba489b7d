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
  pm_context* context;
  pm_stream* stream;
  int width;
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
  bool started = false;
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
    const bool read =
        (r->packed ? ppm_readpackedrow(r->stream, static_cast<unsigned char*>(row), r->width)
                   : ppm_readrow(r->stream, static_cast<rgb_pixel*>(row), r->width)) == pm_ok;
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
  if (!r->started) return;
  {
    std::lock_guard<std::mutex> held(r->lock);
    r->stopping = true;
  }
  r->emptied.notify_all();
  pthread_join(r->thread, nullptr);
}

void free_reader(view_reader* r) {
  for (void* row : r->ring) pm_freerows(r->context, row);
  pm_freerows(r->context, r->widened);
  delete r;
}

}  // namespace

pm_status start_view_reader(pm_context* ctx, pm_stream* stream, int width, unsigned maxval,
                            int rows, view_reader** reader) {
  *reader = nullptr;
  auto* r = new (std::nothrow) view_reader;
  if (r == nullptr)
    return pm_fail(ctx, pm_no_memory, "out of memory: cannot start a view's reader");
  r->context = ctx;
  r->stream = stream;
  r->width = width;
  r->rows = rows;
  r->packed = maxval <= 255;
  const size_t row_bytes = r->packed ? 3 : sizeof(rgb_pixel);
  for (void*& row : r->ring) row = nullptr;
  r->widened = nullptr;
  for (void*& row : r->ring)
    if (pm_allocrows(ctx, static_cast<size_t>(width), row_bytes, &row) != pm_ok) {
      free_reader(r);
      return pm_no_memory;
    }
  if (r->packed && pm_allocrows(ctx, static_cast<size_t>(width), &r->widened) != pm_ok) {
    free_reader(r);
    return pm_no_memory;
  }
  pm_keepfailures(stream, true);
  const int error = pm_startthread(&r->thread, read_rows, r);
  if (error != 0) {
    free_reader(r);
    pm_keepfailures(stream, false);
    return pm_fail(ctx, pm_no_memory, "cannot start a thread to read a view: %s",
                   std::strerror(error));
  }
  r->started = true;
  *reader = r;
  return pm_ok;
}

pm_status next_view_row(view_reader* r, const rgb_pixel** row) {
  std::unique_lock<std::mutex> held(r->lock);
  if (r->taken > 0) {
    r->released = r->taken;
    r->emptied.notify_all();
  }
  r->filled.wait(held, [&] { return r->produced > r->taken || r->failed; });
  // This row could not be read: the thread has ended; its turn says why.
  if (r->produced == r->taken) return pm_streamstatus(r->stream);
  void* slot = r->ring[r->taken++ % ring_rows];
  if (!r->packed) {
    *row = static_cast<const rgb_pixel*>(slot);
    return pm_ok;
  }
  pm_widenpackedrow(static_cast<const unsigned char*>(slot), r->widened, r->width);
  *row = r->widened;
  return pm_ok;
}

void stop_view_reader(view_reader* r) {
  join(r);
  pm_keepfailures(r->stream, false);
  free_reader(r);
}
