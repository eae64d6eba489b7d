// Row buffers: kept on a list so that pm_release_all can return them, and
// freed one by one when a stream of frames needs larger ones; each counted
// against the memory limit while it lives.
#include <cstdint>
#include <cstdlib>

#include "corvane.h"
#include "files/memory_limit.h"
#include "files/rows.h"

namespace {

// Each row is preceded by its links in the list; they take a full alignment
// unit so that the row itself stays aligned as malloc left it.
struct row_links {
  row_links* previous;
  row_links* next;
  size_t bytes;  // taken of the memory budget
};
constexpr size_t link_size = 2 * alignof(std::max_align_t);
static_assert(link_size >= sizeof(row_links));

row_links* newest_row = nullptr;

row_links* links_of(void* row) {
  return reinterpret_cast<row_links*>(static_cast<unsigned char*>(row) - link_size);
}

}  // namespace

void* pm_allocrow(size_t count, size_t size) {
  // A negative count that became a size_t is larger than any memory, too.
  if (size != 0 && count > (SIZE_MAX - link_size) / size)
    pm_errorf("out of memory: a row of %zu elements of %zu bytes is too large", count, size);
  // Rows count against the memory limit: a small file that claims a huge
  // picture is refused before the system is asked for its rows.
  const size_t bytes = count * size;
  if (!memory_take(bytes)) {
    const char* hint = memory_raise_hint();
    pm_errorf(
        "out of memory: a row of %zu elements of %zu bytes would take the run past its memory "
        "limit of %zu MiB%s%s",
        count, size, pm_memorylimit() >> 20, hint != nullptr ? ": " : "",
        hint != nullptr ? hint : "");
  }
  auto* block = static_cast<row_links*>(std::malloc(link_size + bytes));
  if (block == nullptr) {
    memory_give_back(bytes);
    pm_errorf("out of memory: cannot allocate a row of %zu elements of %zu bytes", count, size);
  }
  block->bytes = bytes;
  block->previous = newest_row;
  block->next = nullptr;
  if (newest_row != nullptr) newest_row->next = block;
  newest_row = block;
  return reinterpret_cast<unsigned char*>(block) + link_size;
}

void pm_freerow(void* row) {
  if (row == nullptr) return;
  row_links* block = links_of(row);
  if (block->next != nullptr)
    block->next->previous = block->previous;
  else
    newest_row = block->previous;
  if (block->previous != nullptr) block->previous->next = block->next;
  memory_give_back(block->bytes);
  std::free(block);
}

void allocrow_release_all() {
  while (newest_row != nullptr) {
    row_links* previous = newest_row->previous;
    memory_give_back(newest_row->bytes);
    std::free(newest_row);
    newest_row = previous;
  }
}
