// In the fuzz build a report does not end the process: it throws this, and
// the fuzz target catches it, releases what the library handed out, and goes
// on with the next input. Only a crash, a sanitizer report or a hang is a
// finding.
#pragma once

struct pm_process_end {
  int status;
};
