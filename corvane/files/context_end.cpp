// A context's end: what it still holds goes with it, its standard output
// (a run that stopped before closing it) and the inputs it kept.
#include "context/context.h"
#include "files/spool.h"

void pm_freecontext(pm_context* ctx) {
  if (ctx == nullptr) return;
  // Standard output belongs to the context: a run that stopped before it
  // closed it leaves it here.
  if (ctx->standard_output != nullptr) pm_abandonstream(ctx->standard_output);
  spool_release_all(ctx);
  delete ctx;
}
