// Fuzzes the whole tool: the input picks the options and holds an offset, a
// matrix file, the left file and the right file; the run's output goes to
// /dev/null.
//   input: [flags] [layout flags] [offset byte B: the offset is B - 8, so -8..247]
//          [matrix size: 1 byte] [left size: 2 bytes, LE] [matrix] [left] [right]
//   flags: bits 0-2 the method (0 gray, 1 color, 2 half-color, 3 dubois,
//          4 an unknown one, 5-7 none given); bits 3-4 the glasses (3: none
//          given); bit 5 --swap; bit 6 no offset argument; bit 7 --matrix.
//   layout flags: bits 0-3 a layout (1-9, 9 being mpo; any other value: two files, the
//          right file unused with a layout); bit 4 --frames; bit 5 --crop;
//          bit 6 --vertical=N, N from -3..3 by the offset byte; bit 7 --align.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane.h"
#include "corvane_process_end.h"
#include "memory_file.h"
#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const int null_fd = ::open("/dev/null", O_WRONLY);
  // The run closes standard output at its end; give it a fresh one each time.
  ::dup2(null_fd, STDOUT_FILENO);

  const unsigned flags = data[0];
  const unsigned layout_flags = data[1];
  std::string offset = std::to_string(static_cast<int>(data[2]) - 8);
  const int vertical = data[2] % 7 - 3;
  size_t matrix_size = data[3];
  size_t left_size = static_cast<size_t>(data[4] | data[5] << 8);
  data += 6;
  size -= 6;
  if (matrix_size > size) matrix_size = size;
  memory_file matrix(data, matrix_size);
  data += matrix_size;
  size -= matrix_size;
  if (left_size > size) left_size = size;
  memory_file left(data, left_size);
  memory_file right(data + left_size, size - left_size);

  static const char* const methods[] = {"gray", "color", "half-color", "dubois", "grey"};
  static const char* const glasses[] = {"red-cyan", "green-magenta", "amber-blue"};
  std::vector<std::string> words = {"anaglyph"};
  if ((flags & 7) < 5) words.push_back(std::string("--method=") + methods[flags & 7]);
  if (((flags >> 3) & 3) < 3)
    words.push_back(std::string("--glasses=") + glasses[(flags >> 3) & 3]);
  if (flags & 0x20) words.push_back("--swap");
  if (flags & 0x80) words.push_back(std::string("--matrix=") + matrix.name());
  static const char* const layouts[] = {"sbs",   "sbs-rl",  "sbs-half",   "sbs-half-rl", "tb",
                                        "tb-rl", "tb-half", "tb-half-rl", "mpo"};
  const unsigned layout = layout_flags & 15;
  if (layout_flags & 16) words.push_back("--frames");
  if (layout_flags & 32) words.push_back("--crop");
  if (layout_flags & 64) words.push_back("--vertical=" + std::to_string(vertical));
  if (layout_flags & 128) words.push_back("--align");
  if (layout >= 1 && layout <= 9) {
    words.push_back(std::string("--layout=") + layouts[layout - 1]);
    words.push_back(left.name());
  } else {
    words.insert(words.end(), {left.name(), right.name()});
  }
  if (!(flags & 0x40)) words.push_back(offset);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  try {
    run_anaglyph(static_cast<int>(words.size()), argv.data());
  } catch (const pm_process_end&) {
  }
  pm_release_all();
  return 0;
}
