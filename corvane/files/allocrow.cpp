// Rows: allocated within the context's memory budget, each preceded by
// how much of it it took, which freeing gives back.
#include <cstdint>
#include <cstdlib>

#include "context/context.h"
#include "corvane.h"

namespace {

// The bytes a row took, before the row; a full alignment unit so that the
// row itself stays aligned as malloc left it.
constexpr size_t header_size = alignof(std::max_align_t);
static_assert(header_size >= sizeof(size_t));

}  // namespace

pm_status pm_allocrows(pm_context* ctx, size_t count, size_t size, void** row) {
  *row = nullptr;
  // A negative count that became a size_t is larger than any memory, too.
  if (size != 0 && count > (SIZE_MAX - header_size) / size)
    return pm_fail(ctx, pm_no_memory,
                   "out of memory: a row of %zu elements of %zu bytes is too large", count, size);
  // Rows count against the memory limit: a small file that claims a huge
  // picture is refused before the system is asked for its rows.
  const size_t bytes = count * size;
  if (!memory_take(ctx, bytes))
    return pm_fail(ctx, pm_no_memory,
                   "out of memory: a row of %zu elements of %zu bytes would take the run past its "
                   "memory limit of %zu MiB%s%s",
                   count, size, ctx->memory_limit >> 20, ctx->raise_hint != nullptr ? ": " : "",
                   ctx->raise_hint != nullptr ? ctx->raise_hint : "");
  auto* block = static_cast<unsigned char*>(std::malloc(header_size + bytes));
  if (block == nullptr) {
    memory_give_back(ctx, bytes);
    return pm_fail(ctx, pm_no_memory,
                   "out of memory: cannot allocate a row of %zu elements of %zu bytes", count,
                   size);
  }
  *reinterpret_cast<size_t*>(block) = bytes;
  *row = block + header_size;
  return pm_ok;
}

void pm_freerows(pm_context* ctx, void* row) {
  if (row == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(row) - header_size;
  memory_give_back(ctx, *reinterpret_cast<size_t*>(block));
  std::free(block);
}
