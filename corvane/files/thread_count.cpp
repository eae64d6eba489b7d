// How many threads the library may use for one stream's work: part of the
// library's process state, as the memory limit is.
#include "corvane.h"

namespace {

int thread_count = 1;

}  // namespace

void pm_setthreads(int threads) { thread_count = threads < 1 ? 1 : threads; }

int pm_threads() { return thread_count; }
