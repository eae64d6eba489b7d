// The throwing variant's process ending: a report unwinds to the host.
#include "corvane_process_end.h"
#include "reports/report.h"

void pm_end_process(int status) { throw pm_process_end{status}; }
