/*
 * Charges a decoder's picture to the context's budget and sums the charges in the stream, so that
 * one call returns them all; a refusal leaves the sum unchanged.
 */
#include "files/memory_limit.h"

#include <algorithm>

#include "context/context.h"
#include "files/stream.h"

bool pm_take_picture_memory(pm_stream* s, const char* kind, uint64_t bytes) {
  pm_context* ctx = s->context;
  if (memory_take(ctx, bytes)) {
    s->memory_taken += bytes;
    return true;
  }
  constexpr uint64_t mib = 1 << 20;
  const auto in_mib = [](uint64_t b) {
    // Rounded up, so that one byte over 512 MiB reads as 513, not as the limit itself.
    return static_cast<unsigned long long>((b + mib - 1) / mib);
  };
  const uint64_t limit = ctx->memory_limit;
  // Read once, after the refusal, so it may have changed since; the test below keeps limit -
  // others from wrapping.
  const uint64_t others = ctx->memory_held.load();
  const char* hint = ctx->raise_hint != nullptr ? ctx->raise_hint : "";
  const char* colon = ctx->raise_hint != nullptr ? ": " : "";
  s->failure = pm_no_memory;
  // With a limit of 512 MiB and 300 held, a 400 MiB picture gets the second message (212 left), a
  // 600 MiB one this.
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
  memory_give_back(s->context, s->memory_taken);
  // A repeated call then gives back 0, not the same bytes twice.
  s->memory_taken = 0;
}
