// Fuzzes the whole tool: the input picks the options and holds an offset, a
// matrix file, the left file and the right file; the run's output goes to
// /dev/null or, with -o, to a file in a folder of the fuzzer's own.
//   input: [flags] [layout flags] [offset byte] [vertical byte] [more flags]
//          [matrix size: 1 byte] [left size: 2 bytes, LE] [matrix] [left] [right]
//   flags: bits 0-2 the method (0 gray, 1 color, 2 half-color, 3 dubois,
//          4 an unknown one, 5-7 none given); bits 3-4 the glasses (3: none
//          given); bit 5 --swap; bit 6 no offset argument; bit 7 --matrix.
//   layout flags: bits 0-3 a layout (1-9, 9 being mpo; any other value: two files, the
//          right file unused with a layout); bit 4 --frames; bit 5 --crop;
//          bit 6 --vertical=N, N from the vertical byte; bit 7 --align.
//   offset and vertical bytes: B - 120 for B below 240, else one of the
//          values at the limits of an int (limits[B - 240]).
//   more flags: bit 0 -o FILE (bit 1: a .jpg name when bit 3 of the flags
//          is set, else .png; without bit 1 .ppm); bit 2 the
//          left file comes on standard input ('-'); bit 3 --measure; bit 4
//          --memory-limit=1M; bits 5-6 a linear-light method where bits 0-2
//          give none (1 dubois-linear, 2 least-squares, 3 lab), whose
//          display data is the matrix file when bit 7 of the flags is set;
//          bit 7 --evaluate, scoring the right file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvane.h"
#include "corvane_process_end.h"
#include "memory_file.h"
#include "run.h"

namespace {

std::string shift_value(uint8_t byte) {
  constexpr int limits[16] = {INT_MIN, INT_MIN + 1, -INT_MAX, -65536, -4097, -256, -9, -1,
                              INT_MAX, INT_MAX - 1, 65536,    4097,   256,   9,    1,  0};
  return std::to_string(byte < 240 ? static_cast<int>(byte) - 120 : limits[byte - 240]);
}

// A folder for -o files, made once and left to the system's temporary space.
const std::string& output_folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/fuzz-tool-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static const int null_fd = ::open("/dev/null", O_WRONLY);
  // The run closes standard output at its end; give it a fresh one each time.
  ::dup2(null_fd, STDOUT_FILENO);

  const unsigned flags = data[0];
  const unsigned layout_flags = data[1];
  const std::string offset = shift_value(data[2]);
  const std::string vertical = shift_value(data[3]);
  const unsigned more_flags = data[4];
  size_t matrix_size = data[5];
  size_t left_size = static_cast<size_t>(data[6] | data[7] << 8);
  data += 8;
  size -= 8;
  if (matrix_size > size) matrix_size = size;
  memory_file matrix(data, matrix_size);
  data += matrix_size;
  size -= matrix_size;
  if (left_size > size) left_size = size;
  memory_file left(data, left_size);
  memory_file right(data + left_size, size - left_size);
  // Standard input is a pipe-like stream of the left file's bytes.
  const bool left_on_stdin = (more_flags & 4) != 0;
  if (left_on_stdin) {
    const int in = ::open(left.name(), O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::close(in);
  }

  static const char* const methods[] = {"gray", "color", "half-color", "dubois", "grey"};
  static const char* const glasses[] = {"red-cyan", "green-magenta", "amber-blue"};
  std::vector<std::string> words = {"anaglyph"};
  if ((flags & 7) < 5) words.push_back(std::string("--method=") + methods[flags & 7]);
  if (((flags >> 3) & 3) < 3)
    words.push_back(std::string("--glasses=") + glasses[(flags >> 3) & 3]);
  if (flags & 0x20) words.push_back("--swap");
  static const char* const linear_methods[] = {"dubois-linear", "least-squares", "lab"};
  const unsigned linear_method = (more_flags >> 5) & 3;
  if (linear_method != 0 && (flags & 7) >= 5) {
    words.push_back(std::string("--method=") + linear_methods[linear_method - 1]);
    if (flags & 0x80) words.push_back(std::string("--display=") + matrix.name());
  } else if (flags & 0x80) {
    words.push_back(std::string("--matrix=") + matrix.name());
  }
  if (more_flags & 0x80) words.push_back(std::string("--evaluate=") + right.name());
  static const char* const layouts[] = {"sbs",   "sbs-rl",  "sbs-half",   "sbs-half-rl", "tb",
                                        "tb-rl", "tb-half", "tb-half-rl", "mpo"};
  const unsigned layout = layout_flags & 15;
  if (layout_flags & 16) words.push_back("--frames");
  if (layout_flags & 32) words.push_back("--crop");
  if (layout_flags & 64) words.push_back("--vertical=" + vertical);
  if (layout_flags & 128) words.push_back("--align");
  if (more_flags & 1)
    words.insert(words.end(), {"-o", output_folder() +
                                         ((more_flags & 2) ? ((flags & 8) ? "/out.jpg" : "/out.png")
                                                           : "/out.ppm")});
  if (more_flags & 8) words.push_back("--measure");
  if (more_flags & 16) words.push_back("--memory-limit=1M");
  const std::string left_name = left_on_stdin ? "-" : left.name();
  if (layout >= 1 && layout <= 9) {
    words.push_back(std::string("--layout=") + layouts[layout - 1]);
    words.push_back(left_name);
  } else {
    words.insert(words.end(), {left_name, right.name()});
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
