// Rows for a pass's work, all asked for at once from the context: where
// any cannot be had the room fails as a whole (the first failure's line is
// on the context), and everything taken is freed with it.
#pragma once

#include <vector>

#include "corvane.h"

struct room_taker {
  pm_context* context;
  bool failed = false;
  std::vector<void*> taken;

  explicit room_taker(pm_context* ctx) : context(ctx) {}
  room_taker(const room_taker&) = delete;
  room_taker& operator=(const room_taker&) = delete;
  ~room_taker() { free_all(); }

  template <typename element_t>
  element_t* take(size_t count) {
    element_t* row = nullptr;
    if (!failed && pm_allocrows(context, count, &row) != pm_ok) failed = true;
    if (row != nullptr) taken.push_back(row);
    return row;
  }
  // Takes nothing more back: what was taken is the caller's to free now.
  void keep() { taken.clear(); }
  void free_all() {
    for (void* row : taken) pm_freerows(context, row);
    taken.clear();
  }
  pm_status status() const { return failed ? pm_no_memory : pm_ok; }
};
