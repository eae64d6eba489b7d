// A small program over the image library, so that tests can watch its
// reports and exits through a real process.
//   corvane_probe copy FILE [raw|plain]  read any image, write it as PPM
//   corvane_probe copy-packed FILE [raw|plain]  the same through packed rows
//                                     (8-bit images; others as pixel rows)
//   corvane_probe error TEXT          pm_error(TEXT)
//   corvane_probe alloc COUNT SIZE    pm_allocrow(COUNT, SIZE), then exit 0
//   corvane_probe write-short         announce 2 rows of 3 pixels, write 1, close
//   corvane_probe write-above         write a row with a sample above maxval
//   corvane_probe write-above-packed  the same as a packed row under maxval 100
// Anything else, a missing argument or one too many is the usage line.
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvane_cli.h"

namespace {

constexpr const char* usage_text =
    "copy[-packed] FILE [raw|plain] | error TEXT | alloc COUNT SIZE | write-short | "
    "write-above[-packed]";

void copy(const char* name, int force_plain, bool packed) {
  pm_stream* in = pm_openr(name);
  int width, height, format;
  unsigned maxval;
  ppm_readppminit(in, &width, &height, &maxval, &format);
  pm_stream* out = pm_stdout();
  ppm_writeppminit(out, width, height, maxval, force_plain);
  packed = packed && maxval <= 255;
  auto* row = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  auto* bytes = static_cast<unsigned char*>(pm_allocrow(width, 3));
  for (int y = 0; y < height; ++y) {
    if (packed) {
      pm_check(ppm_readpackedrow(in, bytes, width));
      pm_check(ppm_writepackedrow(out, bytes, width));
    } else {
      ppm_readppmrow(in, row, width, maxval, format);
      ppm_writeppmrow(out, row, width, maxval, force_plain);
    }
  }
  pm_freerow(bytes);
  pm_freerow(row);
  pm_close(in);
  pm_close(out);
}

void write_rows(bool above_maxval) {
  pm_stream* out = pm_stdout();
  ppm_writeppminit(out, 3, 2, 255, 0);
  rgb_pixel row[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  ppm_writeppmrow(out, row, 3, 255, 0);
  if (above_maxval) {
    row[1].g = 256;
    ppm_writeppmrow(out, row, 3, 255, 0);
  }
  pm_close(out);
}

void write_packed_above_maxval() {
  pm_stream* out = pm_stdout();
  ppm_writeppminit(out, 2, 2, 100, 0);
  unsigned char row[6] = {1, 2, 3, 100, 99, 98};
  pm_check(ppm_writepackedrow(out, row, 2));
  row[4] = 101;
  pm_check(ppm_writepackedrow(out, row, 2));
  pm_close(out);
}

void allocate(const char* count_text, const char* size_text) {
  const int count = std::atoi(count_text);
  const size_t size = std::strtoull(size_text, nullptr, 10);
  void* row = pm_allocrow(count, size);
  // Every byte asked for must be there (the sanitizer build checks).
  if (row == nullptr) std::exit(2);
  std::memset(row, 0xA5, static_cast<size_t>(count) * size);
  pm_freerow(row);
}

}  // namespace

int main(int argc, char** argv) {
  ppm_init(&argc, argv);
  const std::string mode = argc >= 2 ? argv[1] : "";
  const int operands = argc - 2;
  const bool plain = operands == 2 && std::strcmp(argv[3], "plain") == 0;
  if ((mode == "copy" || mode == "copy-packed") &&
      (operands == 1 || plain || (operands == 2 && std::strcmp(argv[3], "raw") == 0)))
    copy(argv[2], plain, mode == "copy-packed");
  else if (mode == "error" && operands == 1)
    pm_error(argv[2]);
  else if (mode == "alloc" && operands == 2)
    allocate(argv[2], argv[3]);
  else if ((mode == "write-short" || mode == "write-above") && operands == 0)
    write_rows(mode == "write-above");
  else if (mode == "write-above-packed" && operands == 0)
    write_packed_above_maxval();
  else
    pm_usage(usage_text);
  return 0;
}
