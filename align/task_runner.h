// Independent tasks handed to whoever runs them: the driver's worker
// threads, or nobody, and then this thread runs them in turn. The matching
// code splits its work into tasks whose results do not depend on which
// thread runs them or in what order, and gathers them in order.
#pragma once

using task_function = void (*)(void* context, int index, int worker);

struct task_runner {
  // Runs task(context, i, worker) for every i in 0..count-1 (count at most
  // 65535) and returns when all are done; worker (0..workers-1) names the
  // thread, for scratch of its own.
  void (*run)(void* runner, int count, task_function task, void* context);
  void* runner;
  int workers;
};

// Runs every task by runner, or in turn as worker 0 when it is nullptr.
inline void run_all(const task_runner* runner, int count, task_function task, void* context) {
  if (runner != nullptr) {
    runner->run(runner->runner, count, task, context);
    return;
  }
  for (int i = 0; i < count; ++i) task(context, i, 0);
}

// How many workers a runner has: each needs its own scratch.
inline int workers_of(const task_runner* runner) {
  return runner != nullptr && runner->workers > 1 ? runner->workers : 1;
}
