// Fuzzes the whole run, as libanaglyph runs it on a context of its own each
// time: the input picks the options and holds an offset, a matrix file, the
// left file and the right file; the run's output goes to /dev/null or, with
// -o, to a file in a folder of the fuzzer's own. Every failure is a status,
// and everything the run took is given back (the leak checker sees it).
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
//          bit 7 --evaluate, scoring the right file. Where bits 0-2 of
//          the flags are 5 or 6 and no linear-light method is given, 5
//          writes a wiggle of three views (--output-layout=wiggle
//          --wiggle-frames=3, a GIF; a WebP with -o's .jpg) and 6
//          remakes the right view (--depth-scale=0.5), unless --frames,
//          --measure or --evaluate is given.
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
#include "memory_file.h"
#include "pair_run.h"
#include "run_options.h"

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
  // Standard output goes nowhere, whatever an input did to it.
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

  run_options options;
  constexpr anaglyph_method methods[] = {anaglyph_method::gray, anaglyph_method::color,
                                         anaglyph_method::half_color, anaglyph_method::dubois};
  constexpr anaglyph_glasses glasses[] = {
      anaglyph_glasses::red_cyan, anaglyph_glasses::green_magenta, anaglyph_glasses::amber_blue};
  // (Method 4 was an unknown name: the command line refuses it before any run.)
  if ((flags & 7) == 4) return 0;
  if ((flags & 7) < 4) options.method = methods[flags & 7];
  if (((flags >> 3) & 3) < 3) options.glasses = glasses[(flags >> 3) & 3];
  options.swap = (flags & 0x20) != 0;
  constexpr anaglyph_method linear_methods[] = {
      anaglyph_method::dubois_linear, anaglyph_method::least_squares, anaglyph_method::lab};
  const unsigned linear_method = (more_flags >> 5) & 3;
  if (linear_method != 0 && (flags & 7) >= 5) {
    options.method = linear_methods[linear_method - 1];
    if (flags & 0x80) options.display = matrix.name();
  } else if (flags & 0x80) {
    options.method = anaglyph_method::matrix;
    options.matrix_path = matrix.name();
  }
  if (more_flags & 0x80) options.evaluate_path = right.name();
  constexpr pair_layout layouts[] = {
      pair_layout::sbs,         pair_layout::sbs_rl,     pair_layout::sbs_half,
      pair_layout::sbs_half_rl, pair_layout::tb,         pair_layout::tb_rl,
      pair_layout::tb_half,     pair_layout::tb_half_rl, pair_layout::mpo};
  const unsigned layout = layout_flags & 15;
  options.frames = (layout_flags & 16) != 0;
  options.crop = (layout_flags & 32) != 0;
  if (layout_flags & 64) {
    options.vertical_given = true;
    options.vertical = std::strtod(vertical.c_str(), nullptr);
  }
  options.align = (layout_flags & 128) != 0;
  std::string output;
  if (more_flags & 1) {
    const bool picture = (more_flags & 2) != 0, jpeg = (flags & 8) != 0;
    output = output_folder() + (picture ? (jpeg ? "/out.jpg" : "/out.png") : "/out.ppm");
    options.output_path = output.c_str();
    options.output = picture ? (jpeg ? output_kind::jpeg : output_kind::png) : output_kind::ppm;
  }
  options.measure = (more_flags & 8) != 0;
  const bool one_picture = !options.frames && !options.measure && options.evaluate_path == nullptr;
  if (one_picture && linear_method == 0 && (flags & 7) == 5) {
    // As the command line has it: the pair itself, no anaglyph's options,
    // and no crop across views of three widths.
    options.out_layout = output_layout::wiggle;
    options.swap = false;
    options.glasses = anaglyph_glasses::red_cyan;
    options.wiggle_frames = options.crop ? 2 : 3;
    const bool webp = (more_flags & 2) != 0 && (flags & 8) != 0;
    output = output_folder() + (webp ? "/out.webp" : "/out.gif");
    options.output_path = output.c_str();
    options.output = webp ? output_kind::webp : output_kind::gif;
  }
  if (one_picture && linear_method == 0 && (flags & 7) == 6) options.depth_scale = 0.5;
  if (options.measure || options.evaluate_path != nullptr) options.output = output_kind::ppm;
  if (options.frames && options.output != output_kind::ppm) return 0;
  const std::string left_name = left_on_stdin ? "-" : left.name();
  options.inputs[0] = left_name.c_str();
  if (layout >= 1 && layout <= 9)
    options.layout = layouts[layout - 1];
  else
    options.inputs[1] = right.name();
  if (!(flags & 0x40)) {
    options.offset_given = true;
    options.offset = std::atoi(offset.c_str());
  }
  pm_context* ctx = pm_newcontext();
  if (more_flags & 16) pm_setmemorylimit(ctx, size_t{1} << 20, nullptr);
  pair_source source;
  source.layout = options.layout;
  source.names[0] = options.inputs[0];
  source.names[1] = options.inputs[1];
  run_result result;
  run_pair(ctx, options, source, nullptr, &result);
  pm_freecontext(ctx);
  return 0;
}
