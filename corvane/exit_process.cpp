/*
 * Ends the process through std::exit, so atexit handlers and static destructors run.
 */
#include <cstdlib>

#include "report.h"

void pm_end_process(int status) { std::exit(status); }
