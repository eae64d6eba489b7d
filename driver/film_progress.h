// How far a film is, on a terminal: one line, written over as it goes.
#pragma once

#include <chrono>
#include <cstdint>

struct film_progress {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last = start;
};

// The line, at most twice a second; a film's encoder calls it with the
// film_progress as user.
void show_film_progress(void* user, int64_t frames, int64_t announced, bool done);
