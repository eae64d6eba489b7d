// A fixed set of worker threads that a run hands batches of tasks to: the
// caller waits until every task of a batch is done, so each batch's results
// can be written in order, and they never depend on how many workers there
// are. A pool of one thread runs every task on the caller's own thread.
#pragma once

#include "corvane.h"

struct worker_pool;

// Starts threads - 1 workers (the caller is the last one); threads >= 1.
// Where the system has fewer threads to give, goes on with those it gave,
// and warns.
pm_status start_worker_pool(pm_context* ctx, int threads, worker_pool** pool);

// How many threads share a batch, the caller's included.
int worker_count(const worker_pool* pool);

// Runs task(context, index, worker) for every index in 0..count-1 (count
// at most 65535), spread over the threads, and returns when all are done.
// worker (0..count-1 of the threads) says which thread runs it, for
// per-thread scratch.
void run_tasks(worker_pool* pool, int count, void (*task)(void* context, int index, int worker),
               void* context);

// The same in two halves, so that the caller can read ahead while the
// workers compute: start_tasks hands the batch to the workers and returns;
// finish_tasks takes what is left of it on the caller's thread (as worker
// 0) and returns when all are done. One batch at a time.
void start_tasks(worker_pool* pool, int count, void (*task)(void* context, int index, int worker),
                 void* context);
void finish_tasks(worker_pool* pool);

void stop_worker_pool(worker_pool* pool);

// The cores this process may use.
int available_cores();
