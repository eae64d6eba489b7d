// What the library's calls share: the caller's context, each call's own
// run context, and the options made into the run's settings.
#pragma once

#include <string>

#include "anaglyph.h"
#include "corvane.h"
#include "run_options.h"

struct anaglyph_context {
  std::string message;  // the last failure's line
  void (*warning_handler)(void* user, const char* line) = nullptr;
  void* warning_user = nullptr;
};

// A run's own context, made for one call and freed at its end, so that
// no call sees what another kept (spools, warnings said, memory taken).
struct call_context {
  anaglyph_context* caller;
  pm_context* ctx;
  explicit call_context(anaglyph_context* c);
  call_context(const call_context&) = delete;
  call_context& operator=(const call_context&) = delete;
  ~call_context();
  // The status, with the failure's line kept on the caller's context.
  anaglyph_status end(pm_status status);
};

// The caller's options as the command's settings, checked as the command
// checks them (the same words where one is wrong), with the output named.
pm_status options_to_run(pm_context* ctx, const anaglyph_options* options, const char* output,
                         bool measure, run_options* run);
