// The context of a use of the library: its settings, its memory budget,
// the inputs it keeps for reading again, its standard streams, and its
// first failure. Not part of the public interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "corvane.h"

struct spool_entry;

struct pm_context {
  // Settings, set before the streams are opened.
  size_t memory_limit = size_t{1} << 30;
  const char* raise_hint = nullptr;
  int threads = 1;
  bool orientation_applied = true;

  // The memory taken of the limit now: rows and pictures held whole.
  std::atomic<uint64_t> memory_held{0};

  // The first failure since the last clear.
  mutable std::mutex failure_lock;
  pm_status failure_status = pm_ok;
  std::string failure_line;
  std::string failure_cause;

  // Warnings: where they go, and a hash of each said, so that a run that
  // reads its inputs twice (a measuring pass, then the run) says each once.
  std::mutex warning_lock;
  void (*warning_handler)(void* user, const char* line) = nullptr;
  void* warning_user = nullptr;
  std::atomic<bool> quiet{false};
  std::vector<uint64_t> said;

  // The inputs kept for reading again, standard input's use, and the one
  // stream on standard output.
  spool_entry* spools = nullptr;
  bool standard_input_taken = false;
  pm_stream* standard_output = nullptr;
  int open_streams = 0;
};

// Takes bytes of the memory budget; false, taking nothing, where they would
// pass the limit. Any thread.
bool memory_take(pm_context* ctx, uint64_t bytes);
void memory_give_back(pm_context* ctx, uint64_t bytes);
