// How the pipeline passes a failure on: each call that can fail returns a
// pm_status, with the first failure's line on the context; a caller that
// cannot go on without it returns the status it was given, after freeing
// what it made (its owner's close does that).
#pragma once

#include "corvane.h"

#define RETURN_IF_FAILED(call)                                              \
  do {                                                                      \
    if (const pm_status failed_ = (call); failed_ != pm_ok) return failed_; \
  } while (false)
