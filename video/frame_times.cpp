/*
 * Hands frame times from one thread to another in order: pushing and ending change the queue under
 * its lock, then wake the waiters, while popping blocks until either happens.
 */
#include "frame_times.h"

void push_frame_time(frame_times* times, frame_time t) {
  {
    std::lock_guard<std::mutex> held(times->lock);
    times->waiting.push_back(t);
  }
  times->changed.notify_all();
}

void end_frame_times(frame_times* times) {
  {
    std::lock_guard<std::mutex> held(times->lock);
    times->ended = true;
  }
  times->changed.notify_all();
}

bool pop_frame_time(frame_times* times, frame_time* t) {
  std::unique_lock<std::mutex> held(times->lock);
  times->changed.wait(held, [&] { return !times->waiting.empty() || times->ended; });
  // Times queued before the end are still handed out first.
  if (times->waiting.empty()) return false;
  *t = times->waiting.front();
  times->waiting.pop_front();
  return true;
}
