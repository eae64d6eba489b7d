/*
 * Rewrites one line on standard error with the frames done, the average rate since the start and,
 * where the length is known, the time left.
 */
#include "film_progress.h"

#include <cstdio>

void show_film_progress(void* user, int64_t frames, int64_t announced, bool done) {
  auto* p = static_cast<film_progress*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Tested before the half-second limit, so that the line is erased even just after a drawing.
  if (done) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    return;
  }
  if (now - p->last < std::chrono::milliseconds(500)) return;
  p->last = now;
  const double seconds = std::chrono::duration<double>(now - p->start).count();
  const double rate = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
  // 100 of 300 frames in 10 s: rate 10, 20 s left.
  if (announced > 0 && rate > 0)
    std::fprintf(stderr, "\r\033[K%lld of %lld frames, %.1f a second, %.0f s left",
                 static_cast<long long>(frames), static_cast<long long>(announced), rate,
                 static_cast<double>(announced - frames) / rate);
  else
    std::fprintf(stderr, "\r\033[K%lld frames, %.1f a second", static_cast<long long>(frames),
                 rate);
  std::fflush(stderr);
}
