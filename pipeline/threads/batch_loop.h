// The loop every batched part of a run goes through: a batch of rows is
// gathered, its tasks are made on the workers, and it is written, batch
// after batch, in order. Overlapped, there are two batches: while the
// workers make one, the caller writes the batch before it and gathers the
// next, so that reading, making and writing go on at once; the output is the
// same as one batch at a time on one thread.
#pragma once

#include "worker_pool.h"

using batch_task = void (*)(void* context, int index, int worker);

// gather(k, &tasks) fills batch k (0 or 1) with tasks tasks, 0 when there
// is nothing left; task(contexts[k], index, worker) makes one of them;
// write(k) writes batch k once every task of it is done. gather and write
// return a status: a failure ends the loop once the batch with the workers
// is done. Without a pool (nullptr) every task runs on this thread; without
// overlap, batch 0 alone serves, one batch at a time.
template <typename Gather, typename Write>
pm_status run_batches(worker_pool* pool, bool overlap, batch_task task, void* const contexts[2],
                      Gather gather, Write write) {
  int filling = 0;
  bool in_flight = false;  // the other batch is with the workers
  pm_status status = pm_ok;
  for (;;) {
    int tasks = 0;
    status = gather(filling, &tasks);
    if (status != pm_ok || tasks == 0) break;
    if (pool == nullptr || !overlap) {
      if (pool != nullptr)
        run_tasks(pool, tasks, task, contexts[filling]);
      else
        for (int i = 0; i < tasks; ++i) task(contexts[filling], i, 0);
      status = write(filling);
      if (status != pm_ok) return status;
      continue;
    }
    if (in_flight) finish_tasks(pool);
    start_tasks(pool, tasks, task, contexts[filling]);
    const bool one_before = in_flight;
    in_flight = true;
    filling = 1 - filling;
    // The batch before the one just started.
    if (one_before) {
      status = write(filling);
      if (status != pm_ok) break;
    }
  }
  if (in_flight) {
    finish_tasks(pool);
    if (status == pm_ok) status = write(1 - filling);
  }
  return status;
}
