// The signals that end a run the user stopped (Ctrl-C, kill, a closed
// terminal). The library's handlers for them remove a temporary output;
// they run on the program's first thread, since every thread the program
// or the library starts holds them back, and while a temporary output is
// being made or put in place that thread holds them back too.
#pragma once

#include <pthread.h>

#include <csignal>

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds the ending signals back on this thread while it lives; a signal
// that comes meanwhile is handled once it ends.
struct ending_signals_held {
  sigset_t before;
  ending_signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ending_signals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &before);
  }
  ~ending_signals_held() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  ending_signals_held(const ending_signals_held&) = delete;
  ending_signals_held& operator=(const ending_signals_held&) = delete;
};
