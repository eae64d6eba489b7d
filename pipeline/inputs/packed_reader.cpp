#include "packed_reader.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

// Rows come every microsecond or two, so each side spins a while on the
// other's count before it sleeps; a side that may sleep says so, and only
// then is it woken.
struct packed_reader {
  pair_input* input;
  int rows;
  unsigned char* rooms;
  int ring_rows;
  size_t room_bytes;
  const unsigned char** left;  // each room's views, as read
  const unsigned char** right;
  std::atomic<int> produced{0};  // rows read
  std::atomic<int> released{0};  // the rows before this one were given back
  std::atomic<pm_stream*> failed{nullptr};
  std::atomic<bool> stopping{false};
  std::mutex lock;  // for sleeping and waking only
  std::condition_variable filled, emptied;
  std::atomic<bool> reader_sleeps{false}, taker_sleeps{false};
  pthread_t thread;
};

namespace {

constexpr int spins_before_sleep = 4096;

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sequentially consistent throughout: a side that says it sleeps and then
// looks again, and a side that makes the condition hold and then looks
// whether the other sleeps, cannot both miss.
template <typename Ready>
void wait_until(packed_reader* r, std::condition_variable& wakes, std::atomic<bool>& sleeps,
                Ready ready) {
  for (int spin = 0; spin < spins_before_sleep && !ready(); ++spin) pause_briefly();
  if (ready()) return;
  std::unique_lock<std::mutex> held(r->lock);
  sleeps.store(true);
  wakes.wait(held, ready);
  sleeps.store(false);
}

void wake(packed_reader* r, std::condition_variable& wakes, const std::atomic<bool>& sleeps) {
  if (!sleeps.load()) return;
  { std::lock_guard<std::mutex> held(r->lock); }
  wakes.notify_all();
}

void* read_rows(void* context) {
  auto* r = static_cast<packed_reader*>(context);
  for (int y = 0; y < r->rows; ++y) {
    wait_until(r, r->emptied, r->reader_sleeps,
               [&] { return r->stopping.load() || y < r->released.load() + r->ring_rows; });
    if (r->stopping.load()) return nullptr;
    const int k = y % r->ring_rows;
    pm_stream* failed = try_read_packed_view_rows(
        r->input, r->rooms + static_cast<size_t>(k) * r->room_bytes, &r->left[k], &r->right[k]);
    if (failed != nullptr)
      r->failed.store(failed);
    else
      r->produced.store(y + 1);
    wake(r, r->filled, r->taker_sleeps);
    if (failed != nullptr) return nullptr;
  }
  return nullptr;
}

void join(packed_reader* r) {
  r->stopping.store(true);
  { std::lock_guard<std::mutex> held(r->lock); }
  r->emptied.notify_all();
  pthread_join(r->thread, nullptr);
}

// Stops the thread and frees the reader; the status of the row it could
// not read, if it could not.
pm_status stop(packed_reader* r) {
  join(r);
  pm_stream* failed = r->failed.load();
  pair_input* input = r->input;
  delete r;
  keep_view_failures(input, false);
  return failed != nullptr ? pm_streamstatus(failed) : pm_ok;
}

}  // namespace

pm_status start_packed_reader(pair_input* input, int rows, unsigned char* rooms, int ring_rows,
                              size_t room_bytes, const unsigned char** left,
                              const unsigned char** right, packed_reader** reader) {
  *reader = nullptr;
  auto* r = new (std::nothrow) packed_reader;
  if (r == nullptr)
    return pm_fail(input->context, pm_no_memory, "out of memory: cannot start the rows' reader");
  r->input = input;
  r->rows = rows;
  r->rooms = rooms;
  r->ring_rows = ring_rows;
  r->room_bytes = room_bytes;
  r->left = left;
  r->right = right;
  keep_view_failures(input, true);
  const int error = pm_startthread(&r->thread, read_rows, r);
  if (error != 0) {
    delete r;
    keep_view_failures(input, false);
    return pm_fail(input->context, pm_no_memory, "cannot start a thread to read the rows: %s",
                   std::strerror(error));
  }
  *reader = r;
  return pm_ok;
}

pm_status packed_rows_at(packed_reader* r, int y, const unsigned char** left,
                         const unsigned char** right) {
  wait_until(r, r->filled, r->taker_sleeps,
             [&] { return r->produced.load() > y || r->failed.load() != nullptr; });
  // The row that could not be read says why now, in its turn.
  if (r->produced.load() <= y) return pm_streamstatus(r->failed.load());
  *left = r->left[y % r->ring_rows];
  *right = r->right[y % r->ring_rows];
  return pm_ok;
}

void give_back_rows_before(packed_reader* r, int y) {
  if (y <= r->released.load()) return;
  r->released.store(y);
  wake(r, r->emptied, r->reader_sleeps);
}

pm_status finish_packed_reader(packed_reader* r) {
  give_back_rows_before(r, r->rows);
  wait_until(r, r->filled, r->taker_sleeps,
             [&] { return r->produced.load() == r->rows || r->failed.load() != nullptr; });
  return stop(r);
}

void abandon_packed_reader(packed_reader* r) {
  join(r);
  pair_input* input = r->input;
  delete r;
  keep_view_failures(input, false);
}
