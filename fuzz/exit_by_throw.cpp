// The fuzz build's replacement for the library's process ending.
#include "process_end.h"

[[noreturn]] void pm_end_process(int status) { throw pm_process_end{status}; }
