// The signals that end a run whose default is to end the process: the user
// stopped it (Ctrl-C, kill, a closed terminal), a pipe it writes was closed,
// a limit it ran into (ulimit -t), a timer or a user's signal it never
// asked for. The library's handlers for them remove a temporary output;
// they run on the program's first thread, since every thread the program
// or the library starts holds them back, and while a temporary output is
// being made or put in place that thread holds them back too. SIGXFSZ is
// not among them: it is ignored, so that a write past the file size limit
// fails, and is reported and cleaned up as any write error.
#pragma once

#include <pthread.h>

#include <csignal>

constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGXCPU,
                                  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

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
