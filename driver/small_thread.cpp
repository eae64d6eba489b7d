/*
 * Starts a thread with a 1 MiB stack; the attributes are destroyed after pthread_create, whether
 * or not it succeeded.
 */
#include "small_thread.h"

#include <cstddef>

int start_small_thread(pthread_t* thread, void* (*run)(void*), void* context) {
  constexpr size_t stack_bytes = size_t{1} << 20;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  const int error = pthread_create(thread, &attributes, run, context);
  pthread_attr_destroy(&attributes);
  return error;
}
