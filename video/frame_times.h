// The timestamps of a film's frames, from its decoder to the encoder of the
// film made of them: frame k of the one is frame k of the other, so they
// travel in order beside the pixels, which take the channels and the run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

struct frame_time {
  int64_t pts;       // in the source stream's time base; INT64_MIN: none
  int64_t duration;  // 0: unknown
};

struct frame_times {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<frame_time> waiting;
  bool ended = false;  // the decoder is done: no more will come
};

void push_frame_time(frame_times* times, frame_time t);
void end_frame_times(frame_times* times);

// The next frame's time; false once the decoder is done and none is left.
bool pop_frame_time(frame_times* times, frame_time* t);
