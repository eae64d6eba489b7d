#include "files/memory_limit.h"

#include <atomic>
#include <cstdio>

#include "files/stream.h"

namespace {

// A 50-megapixel progressive JPEG needs about 150 MiB, an interlaced 16-bit
// PNG of that size 400 MiB; a gigabyte leaves room for both and the rows.
size_t limit = size_t{1} << 30;
const char* raise_hint = nullptr;
std::atomic<uint64_t> held{0};

}  // namespace

void pm_setmemorylimit(size_t bytes, const char* how_to_raise) {
  limit = bytes;
  raise_hint = how_to_raise;
}

size_t pm_memorylimit() { return limit; }

const char* memory_raise_hint() { return raise_hint; }

bool memory_take(uint64_t bytes) {
  uint64_t now = held.load();
  do {
    if (bytes > limit || now > limit - bytes) return false;
  } while (!held.compare_exchange_weak(now, now + bytes));
  return true;
}

void memory_give_back(uint64_t bytes) { held -= bytes; }

uint64_t memory_held() { return held.load(); }

bool pm_take_picture_memory(pm_stream* s, const char* kind, uint64_t bytes) {
  if (memory_take(bytes)) {
    s->memory_taken += bytes;
    return true;
  }
  constexpr uint64_t mib = 1 << 20;
  const auto in_mib = [](uint64_t b) {
    return static_cast<unsigned long long>((b + mib - 1) / mib);
  };
  const uint64_t others = memory_held();
  const char* hint = raise_hint != nullptr ? raise_hint : "";
  const char* colon = raise_hint != nullptr ? ": " : "";
  if (others == 0 || others >= limit || bytes > limit)
    return stream_failf(s,
                        "%s: %s is decoded whole, and this one needs %llu MiB, more than the limit "
                        "of %llu MiB%s%s",
                        s->name, kind, in_mib(bytes), static_cast<unsigned long long>(limit / mib),
                        colon, hint);
  return stream_failf(s,
                      "%s: %s is decoded whole, and this one needs %llu MiB, more than the %llu "
                      "MiB left of the limit of %llu MiB (the other view and the rows hold the "
                      "rest)%s%s",
                      s->name, kind, in_mib(bytes),
                      static_cast<unsigned long long>((limit - others) / mib),
                      static_cast<unsigned long long>(limit / mib), colon, hint);
}

void pm_give_back_picture_memory(pm_stream* s) {
  memory_give_back(s->memory_taken);
  s->memory_taken = 0;
}
