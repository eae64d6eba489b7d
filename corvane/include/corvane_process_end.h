// The library's throwing variant (target corvane_throwing) does not end the
// process on a report: it throws this instead, so that a host that runs a
// program many times in one process, such as a fuzz target, can catch it,
// call pm_release_all and go on. The ordinary library exits.
#pragma once

struct pm_process_end {
  int status;
};
