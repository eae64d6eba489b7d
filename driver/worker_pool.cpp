#include "worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "corvane.h"

struct worker_pool {
  std::mutex lock;
  std::condition_variable work_ready, work_done;
  std::vector<pthread_t> threads;
  // The batch: tasks are taken by index until none is left.
  void (*task)(void*, int, int) = nullptr;
  void* context = nullptr;
  int count = 0, next = 0, unfinished = 0;
  unsigned batch = 0;  // changes with each batch, so a worker knows a new one
  bool stopping = false;
};

namespace {

// Takes tasks of the current batch until none is left; returns with the
// lock held.
void take_tasks(worker_pool* p, std::unique_lock<std::mutex>& held, int worker) {
  while (p->next < p->count) {
    const int index = p->next++;
    held.unlock();
    p->task(p->context, index, worker);
    held.lock();
    if (--p->unfinished == 0) p->work_done.notify_all();
  }
}

struct worker_start {
  worker_pool* pool;
  int worker;
};

void work(worker_pool* p, int worker) {
  std::unique_lock<std::mutex> held(p->lock);
  unsigned seen = p->batch;
  for (;;) {
    p->work_ready.wait(held, [&] { return p->stopping || p->batch != seen; });
    if (p->stopping) return;
    seen = p->batch;
    take_tasks(p, held, worker);
  }
}

void* run_worker(void* start) {
  const worker_start s = *static_cast<worker_start*>(start);
  delete static_cast<worker_start*>(start);
  work(s.pool, s.worker);
  return nullptr;
}

// A worker's tasks use little stack; a small one keeps many threads from
// reserving their default 8 MiB of address space each.
constexpr size_t worker_stack_bytes = size_t{1} << 20;

}  // namespace

namespace {

// A report that ends the run while workers still make rows lets them
// finish and stops them first.
void stop_for_failure(void* pool) { stop_worker_pool(static_cast<worker_pool*>(pool)); }

}  // namespace

worker_pool* start_worker_pool(int threads) {
  auto* p = new (std::nothrow) worker_pool;
  if (p == nullptr) pm_errorf("out of memory: cannot start %d threads", threads);
  p->threads.reserve(static_cast<size_t>(threads));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, worker_stack_bytes);
  for (int worker = 1; worker < threads; ++worker) {
    auto* start = new (std::nothrow) worker_start{p, worker};
    pthread_t thread;
    const int error =
        start == nullptr ? ENOMEM : pthread_create(&thread, &attributes, run_worker, start);
    if (error != 0) {
      delete start;
      pthread_attr_destroy(&attributes);
      stop_worker_pool(p);
      pm_errorf("cannot start %d threads: %s", threads, std::strerror(error));
    }
    p->threads.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  pm_on_failure(stop_for_failure, p);
  return p;
}

int worker_count(const worker_pool* p) { return static_cast<int>(p->threads.size()) + 1; }

void start_tasks(worker_pool* p, int count, void (*task)(void*, int, int), void* context) {
  {
    std::lock_guard<std::mutex> held(p->lock);
    p->task = task;
    p->context = context;
    p->count = count;
    p->next = 0;
    p->unfinished = count;
    ++p->batch;
  }
  p->work_ready.notify_all();
}

void finish_tasks(worker_pool* p) {
  std::unique_lock<std::mutex> held(p->lock);
  take_tasks(p, held, 0);
  p->work_done.wait(held, [&] { return p->unfinished == 0; });
}

void run_tasks(worker_pool* p, int count, void (*task)(void*, int, int), void* context) {
  start_tasks(p, count, task, context);
  finish_tasks(p);
}

void stop_worker_pool(worker_pool* p) {
  pm_no_longer_on_failure(stop_for_failure, p);
  {
    std::lock_guard<std::mutex> held(p->lock);
    p->stopping = true;
  }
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
