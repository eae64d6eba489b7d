// The caller's context, each call's run context, and what the library says
// of itself.
#include <cstdio>
#include <new>

#include "film.h"
#include "library_parts.h"

namespace {

void print_warning(void*, const char* line) {
  std::fprintf(stderr, "anaglyph: warning: %s\n", line);
}

}  // namespace

call_context::call_context(anaglyph_context* c) : caller(c), ctx(pm_newcontext()) {
  if (ctx != nullptr)
    pm_sethandler(ctx, c->warning_handler != nullptr ? c->warning_handler : print_warning,
                  c->warning_user);
}

call_context::~call_context() { pm_freecontext(ctx); }

anaglyph_status call_context::end(pm_status status) {
  caller->message = status == pm_ok || ctx == nullptr ? "" : pm_failure(ctx);
  if (ctx == nullptr) {
    caller->message = "out of memory: cannot make a context";
    return ANAGLYPH_NO_MEMORY;
  }
  // The statuses are the image library's, one for one.
  return static_cast<anaglyph_status>(status);
}

static_assert(static_cast<int>(pm_bad_input) == ANAGLYPH_BAD_INPUT &&
              static_cast<int>(pm_io_error) == ANAGLYPH_IO_ERROR &&
              static_cast<int>(pm_no_memory) == ANAGLYPH_NO_MEMORY &&
              static_cast<int>(pm_unsupported) == ANAGLYPH_UNSUPPORTED &&
              static_cast<int>(pm_misuse) == ANAGLYPH_MISUSE);

extern "C" {

anaglyph_context* anaglyph_context_new(void) { return new (std::nothrow) anaglyph_context; }

void anaglyph_context_free(anaglyph_context* ctx) { delete ctx; }

const char* anaglyph_message(const anaglyph_context* ctx) { return ctx->message.c_str(); }

void anaglyph_set_warning_handler(anaglyph_context* ctx,
                                  void (*handler)(void* user, const char* line), void* user) {
  ctx->warning_handler = handler;
  ctx->warning_user = user;
}

const char* anaglyph_version(void) { return ANAGLYPH_VERSION; }

const char* anaglyph_formats(void) { return pm_formats(); }

}  // extern "C"
