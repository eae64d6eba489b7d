// Fuzzes the whole tool: the input holds an offset, the left file and the
// right file; the run's output goes to /dev/null.
//   input: [offset byte B: the offset is B - 8, so -8..247] [left size: 2 bytes, LE]
//          [left] [right]
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvane.h"
#include "corvane_process_end.h"
#include "memory_file.h"
#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int null_fd = ::open("/dev/null", O_WRONLY);
  // The run closes standard output at its end; give it a fresh one each time.
  ::dup2(null_fd, STDOUT_FILENO);

  std::string offset = std::to_string(static_cast<int>(data[0]) - 8);
  size_t left_size = static_cast<size_t>(data[1] | data[2] << 8);
  data += 3;
  size -= 3;
  if (left_size > size) left_size = size;
  memory_file left(data, left_size);
  memory_file right(data + left_size, size - left_size);

  std::string program = "anaglyph";
  std::string left_name = left.name(), right_name = right.name();
  char* argv[] = {program.data(), left_name.data(), right_name.data(), offset.data(), nullptr};
  try {
    run_anaglyph(4, argv);
  } catch (const pm_process_end&) {
  }
  pm_release_all();
  return 0;
}
