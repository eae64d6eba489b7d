/*
 * Ends the process through std::exit, so atexit handlers still run.
 */
#include <cstdlib>

#include "reports/report.h"

void pm_end_process(int status) { std::exit(status); }
