// The run's own threads (workers, readers) start with a small stack: their
// work is on the heap, and a small stack keeps many threads from reserving
// their default 8 MiB of address space each.
#pragma once

#include <pthread.h>

// Starts run(context) on a new thread; returns 0, or the error number.
int start_small_thread(pthread_t* thread, void* (*run)(void*), void* context);
