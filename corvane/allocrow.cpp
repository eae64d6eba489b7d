// Row buffers: allocated once per run, kept on a list so that
// pm_release_all can return them.
#include <cstdint>
#include <cstdlib>

#include "command_line.h"
#include "corvane.h"
#include "report.h"
#include "stream.h"

namespace {

// Each row is preceded by a link to the previous one; the link takes a full
// alignment unit so that the row itself stays aligned as malloc left it.
constexpr size_t link_size = alignof(std::max_align_t);
static_assert(link_size >= sizeof(void*));

void* newest_row = nullptr;

}  // namespace

void* pm_allocrow(int count, size_t size) {
  if (count < 0) pm_fail("cannot allocate a row of %d elements", count);
  const size_t elements = static_cast<size_t>(count);
  if (size != 0 && elements > (SIZE_MAX - link_size) / size)
    pm_fail("out of memory: a row of %d elements of %zu bytes is too large", count, size);
  void* block = std::malloc(link_size + elements * size);
  if (block == nullptr)
    pm_fail("out of memory: cannot allocate a row of %d elements of %zu bytes", count, size);
  *static_cast<void**>(block) = newest_row;
  newest_row = block;
  return static_cast<unsigned char*>(block) + link_size;
}

void pm_release_all() {
  while (newest_row != nullptr) {
    void* previous = *static_cast<void**>(newest_row);
    std::free(newest_row);
    newest_row = previous;
  }
  stream_release_all();
  command_line_forget_help();
}
