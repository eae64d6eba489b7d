// Threads of the program's own (workers, readers), started as the library
// needs them: with the ending signals held back (ending_signals.h) and a
// small stack, since their work is on the heap and many threads should not
// reserve their default 8 MiB of address space each.
#include <cstddef>

#include "corvane.h"
#include "files/ending_signals.h"

int pm_startthread(pthread_t* thread, void* (*run)(void*), void* context) {
  constexpr size_t stack_bytes = size_t{1} << 20;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  // A new thread starts with its creator's mask.
  const ending_signals_held held;
  const int error = pthread_create(thread, &attributes, run, context);
  pthread_attr_destroy(&attributes);
  return error;
}

void pm_endingsignals(sigset_t* set) {
  sigemptyset(set);
  for (int signal_number : ending_signals) sigaddset(set, signal_number);
}
