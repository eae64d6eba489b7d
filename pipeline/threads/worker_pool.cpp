#include "worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "corvane.h"

// Batches follow each other quickly (a batch of mixed rows takes well under
// a millisecond), so an idle thread spins a while on the batch counter
// before it sleeps, and tasks are claimed without the lock: a thread woken
// from sleep for every batch would cost more than the rows.
struct worker_pool {
  std::mutex lock;  // for sleeping and waking only
  std::condition_variable work_ready, work_done;
  std::vector<pthread_t> threads;
  // The batch in one word: its number (high 32 bits), its task count (16)
  // and the next task's index (low 16). A claim is a compare-and-swap of
  // the whole word, so a thread late from one batch can neither take a task
  // of the next nor count the next one's tasks as its own.
  std::atomic<uint64_t> claim{0};
  std::atomic<void (*)(void*, int, int)> task{nullptr};
  std::atomic<void*> context{nullptr};
  std::atomic<int> unfinished{0};
  std::atomic<bool> stopping{false};
};

namespace {

constexpr int spins_before_sleep = 4096;

constexpr int most_tasks = 0xffff;

uint32_t batch_of(uint64_t claim) { return static_cast<uint32_t>(claim >> 32); }
int count_of(uint64_t claim) { return static_cast<int>((claim >> 16) & 0xffffu); }
int index_of(uint64_t claim) { return static_cast<int>(claim & 0xffffu); }

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Takes tasks of batch `batch` until none is left. A task claimed belongs
// to a batch that is not finished (its index is below the count in the
// same word), so the task and context read before the claim are that
// batch's: the next batch's are written only once every task is done.
void take_tasks(worker_pool* p, uint32_t batch, int worker) {
  uint64_t seen = p->claim.load(std::memory_order_acquire);
  for (;;) {
    if (batch_of(seen) != batch) return;
    const int index = index_of(seen);
    if (index >= count_of(seen)) return;
    auto* const task = p->task.load(std::memory_order_relaxed);
    void* const context = p->context.load(std::memory_order_relaxed);
    if (!p->claim.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
      continue;
    task(context, index, worker);
    if (p->unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Taken and dropped so that a caller about to sleep is not missed.
      { std::lock_guard<std::mutex> held(p->lock); }
      p->work_done.notify_all();
    }
    seen = p->claim.load(std::memory_order_acquire);
  }
}

struct worker_start {
  worker_pool* pool;
  int worker;
};

void work(worker_pool* p, int worker) {
  uint32_t seen = 0;
  for (;;) {
    const auto fresh = [&] {
      return p->stopping.load(std::memory_order_acquire) ||
             batch_of(p->claim.load(std::memory_order_acquire)) != seen;
    };
    for (int spin = 0; spin < spins_before_sleep && !fresh(); ++spin) pause_briefly();
    if (!fresh()) {
      std::unique_lock<std::mutex> held(p->lock);
      p->work_ready.wait(held, fresh);
    }
    if (p->stopping.load(std::memory_order_acquire)) return;
    seen = batch_of(p->claim.load(std::memory_order_acquire));
    take_tasks(p, seen, worker);
  }
}

void* run_worker(void* start) {
  const worker_start s = *static_cast<worker_start*>(start);
  delete static_cast<worker_start*>(start);
  work(s.pool, s.worker);
  return nullptr;
}

}  // namespace

pm_status start_worker_pool(pm_context* ctx, int threads, worker_pool** pool) {
  *pool = nullptr;
  auto* p = new (std::nothrow) worker_pool;
  if (p == nullptr)
    return pm_fail(ctx, pm_no_memory, "out of memory: cannot start %d threads", threads);
  p->threads.reserve(static_cast<size_t>(threads));
  for (int worker = 1; worker < threads; ++worker) {
    auto* start = new (std::nothrow) worker_start{p, worker};
    pthread_t thread;
    const int error = start == nullptr ? ENOMEM : pm_startthread(&thread, run_worker, start);
    if (error != 0) {
      delete start;
      // Out of threads or of address space (a ulimit): the work goes on
      // with the threads there are, to the same result.
      if (error == EAGAIN || error == ENOMEM) {
        pm_warn(ctx, "could start only %d of %d threads (%s): going on with %d", worker, threads,
                std::strerror(error), worker);
        break;
      }
      stop_worker_pool(p);
      return pm_fail(ctx, pm_no_memory, "cannot start %d threads: %s", threads,
                     std::strerror(error));
    }
    p->threads.push_back(thread);
  }
  *pool = p;
  return pm_ok;
}

int worker_count(const worker_pool* p) { return static_cast<int>(p->threads.size()) + 1; }

void start_tasks(worker_pool* p, int count, void (*task)(void*, int, int), void* context) {
  // The callers' batches are far smaller; more would be a fault of theirs.
  if (count < 0 || count > most_tasks) std::abort();
  p->task.store(task, std::memory_order_relaxed);
  p->context.store(context, std::memory_order_relaxed);
  p->unfinished.store(count, std::memory_order_relaxed);
  const uint32_t batch = batch_of(p->claim.load(std::memory_order_relaxed)) + 1;
  p->claim.store(static_cast<uint64_t>(batch) << 32 | static_cast<uint64_t>(count) << 16,
                 std::memory_order_release);
  { std::lock_guard<std::mutex> held(p->lock); }
  p->work_ready.notify_all();
}

void finish_tasks(worker_pool* p) {
  take_tasks(p, batch_of(p->claim.load(std::memory_order_acquire)), 0);
  const auto done = [&] { return p->unfinished.load(std::memory_order_acquire) == 0; };
  for (int spin = 0; spin < spins_before_sleep && !done(); ++spin) pause_briefly();
  if (done()) return;
  std::unique_lock<std::mutex> held(p->lock);
  p->work_done.wait(held, done);
}

void run_tasks(worker_pool* p, int count, void (*task)(void*, int, int), void* context) {
  start_tasks(p, count, task, context);
  finish_tasks(p);
}

void stop_worker_pool(worker_pool* p) {
  p->stopping.store(true, std::memory_order_release);
  { std::lock_guard<std::mutex> held(p->lock); }
  p->work_ready.notify_all();
  for (pthread_t t : p->threads) pthread_join(t, nullptr);
  delete p;
}

int available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}
