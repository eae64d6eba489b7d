/*
 * Keeps what the users of one context share: its first failure, its warnings, its memory budget
 * and its settings. A failure is formatted first and then stored under a lock, where it stays
 * until pm_clearfailure. Warnings pass a filter of hashes on their way to the handler. The budget
 * only counts bytes and allocates nothing, so whoever takes some must give the same number back.
 * The memory count and the quiet flag are atomic, but the limit, its hint, the thread count and
 * the orientation are plain fields, to be set before other threads use the context.
 */
#include "context/context.h"

#include <cstdarg>
#include <cstdio>

#include "context/report_text.h"

// Gives null instead of throwing when memory runs out, so the caller has to check.
pm_context* pm_newcontext() { return new (std::nothrow) pm_context; }

const char* pm_statusname(pm_status status) {
  switch (status) {
    case pm_ok:
      return "ok";
    case pm_bad_input:
      return "bad input";
    case pm_io_error:
      return "input or output error";
    case pm_no_memory:
      return "out of memory";
    case pm_unsupported:
      return "not supported";
    case pm_misuse:
      return "misuse";
  }
  return "unknown status";
}

// The lock covers only the fetching of the pointer. The text belongs to the context and holds
// until the failure is cleared or a first one is recorded.
const char* pm_failure(const pm_context* ctx) {
  std::lock_guard<std::mutex> held(ctx->failure_lock);
  return ctx->failure_line.c_str();
}

pm_status pm_failurestatus(const pm_context* ctx) {
  std::lock_guard<std::mutex> held(ctx->failure_lock);
  return ctx->failure_status;
}

const char* pm_failurecause(const pm_context* ctx) {
  std::lock_guard<std::mutex> held(ctx->failure_lock);
  return ctx->failure_cause.c_str();
}

void pm_clearfailure(pm_context* ctx) {
  std::lock_guard<std::mutex> held(ctx->failure_lock);
  ctx->failure_status = pm_ok;
  ctx->failure_line.clear();
  ctx->failure_cause.clear();
}

namespace {

pm_status record_failure(pm_context* ctx, pm_status status, const char* cause, const char* format,
                         va_list args) {
  char line[pm_report_bytes];
  report_format(line, sizeof line, format, args);
  std::lock_guard<std::mutex> held(ctx->failure_lock);
  // The first failure is the one said; what follows from it is not.
  if (ctx->failure_status == pm_ok) {
    // Storing pm_ok would look like no failure at all and let the next one replace this line, so
    // it is kept as pm_misuse. The caller still gets back the status it passed.
    ctx->failure_status = status == pm_ok ? pm_misuse : status;
    ctx->failure_line = line;
    ctx->failure_cause = cause;
  }
  return status;
}

}  // namespace

pm_status pm_fail(pm_context* ctx, pm_status status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record_failure(ctx, status, "", format, args);
  va_end(args);
  return status;
}

pm_status pm_failbecause(pm_context* ctx, pm_status status, const char* cause, const char* format,
                         ...) {
  va_list args;
  va_start(args, format);
  record_failure(ctx, status, cause, format, args);
  va_end(args);
  return status;
}

void pm_sethandler(pm_context* ctx, void (*handler)(void*, const char*), void* user) {
  std::lock_guard<std::mutex> held(ctx->warning_lock);
  ctx->warning_handler = handler;
  ctx->warning_user = user;
}

void pm_setquiet(pm_context* ctx, bool quiet) { ctx->quiet = quiet; }

bool pm_isquiet(const pm_context* ctx) { return ctx->quiet; }

namespace {

uint64_t hash_of(const char* text) {
  uint64_t h = 1469598103934665603ull;
  // The cast keeps bytes above 0x7f from being sign-extended, and the product simply wraps at 64
  // bits. Only the hash is kept, so two lines with equal hashes count as one.
  for (; *text != '\0'; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
  return h;
}

}  // namespace

void pm_warn(pm_context* ctx, const char* format, ...) {
  if (ctx->quiet) return;
  char line[pm_report_bytes];
  va_list args;
  va_start(args, format);
  report_format(line, sizeof line, format, args);
  va_end(args);
  // Held through the handler's call, so warnings arrive one at a time; a handler that calls
  // pm_warn or pm_sethandler on the same context would deadlock.
  std::lock_guard<std::mutex> held(ctx->warning_lock);
  // Comes before the hash is stored, so a warning dropped for want of a handler can still be said
  // later.
  if (ctx->warning_handler == nullptr) return;
  const uint64_t h = hash_of(line);
  for (uint64_t said : ctx->said)
    if (said == h) return;
  ctx->said.push_back(h);
  ctx->warning_handler(ctx->warning_user, line);
}

// The hint is kept as a pointer and must outlive its use in pm_takememory.
void pm_setmemorylimit(pm_context* ctx, size_t bytes, const char* how_to_raise) {
  ctx->memory_limit = bytes;
  ctx->raise_hint = how_to_raise;
}

size_t pm_memorylimit(const pm_context* ctx) { return ctx->memory_limit; }

bool memory_take(pm_context* ctx, uint64_t bytes) {
  const uint64_t limit = ctx->memory_limit;
  uint64_t now = ctx->memory_held.load();
  do {
    // Testing bytes first keeps limit - bytes from wrapping. With a limit of 100 and 70 held, 30
    // more pass and 31 do not. A failed exchange reloads now, so the test is repeated on the fresh
    // value.
    if (bytes > limit || now > limit - bytes) return false;
  } while (!ctx->memory_held.compare_exchange_weak(now, now + bytes));
  return true;
}

// Giving back more than was taken would wrap the unsigned count and make later requests fail.
void memory_give_back(pm_context* ctx, uint64_t bytes) { ctx->memory_held -= bytes; }

pm_status pm_takememory(pm_context* ctx, uint64_t bytes, const char* what) {
  if (memory_take(ctx, bytes)) return pm_ok;
  constexpr uint64_t mib = 1 << 20;
  // The need is rounded up and the remainder down, so 1.5 MiB against 1.2 left reads as 2 against
  // 1. The remainder counts as 0 where the limit was lowered below what is held.
  return pm_fail(
      ctx, pm_no_memory,
      "%s needs %llu MiB, more than the %llu MiB left of the limit of %llu MiB%s%s", what,
      static_cast<unsigned long long>((bytes + mib - 1) / mib),
      static_cast<unsigned long long>(
          (ctx->memory_limit - std::min<uint64_t>(ctx->memory_held, ctx->memory_limit)) / mib),
      static_cast<unsigned long long>(ctx->memory_limit / mib),
      ctx->raise_hint != nullptr ? ": " : "", ctx->raise_hint != nullptr ? ctx->raise_hint : "");
}

void pm_givebackmemory(pm_context* ctx, uint64_t bytes) { memory_give_back(ctx, bytes); }

void pm_setthreads(pm_context* ctx, int threads) { ctx->threads = threads < 1 ? 1 : threads; }

int pm_threads(const pm_context* ctx) { return ctx->threads; }

void pm_applyorientation(pm_context* ctx, bool apply) { ctx->orientation_applied = apply; }
