// A small program over the image library, so that tests can watch its
// reports and exits through a real process.
//   corvane_probe copy FILE [plain]   read any image, write it as PPM
//   corvane_probe error TEXT          pm_error(TEXT)
//   corvane_probe alloc COUNT SIZE    pm_allocrow(COUNT, SIZE), then exit 0
//   corvane_probe write-short         announce 2 rows of 3 pixels, write 1, close
//   corvane_probe write-above         write a row with a sample above maxval
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvane.h"

namespace {

void copy(const char* name, int force_plain) {
  pm_stream* in = pm_openr(name);
  int width, height, format;
  unsigned maxval;
  ppm_readppminit(in, &width, &height, &maxval, &format);
  pm_stream* out = pm_stdout();
  ppm_writeppminit(out, width, height, maxval, force_plain);
  auto* row = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
  for (int y = 0; y < height; ++y) {
    ppm_readppmrow(in, row, width, maxval, format);
    ppm_writeppmrow(out, row, width, maxval, force_plain);
  }
  pm_close(in);
  pm_close(out);
}

}  // namespace

int main(int argc, char** argv) {
  ppm_init(&argc, argv);
  if (argc < 2) pm_usage("copy FILE [plain] | error TEXT | alloc COUNT SIZE");
  std::string mode = argv[1];
  if (mode == "copy") {
    copy(argv[2], argc > 3 && std::strcmp(argv[3], "plain") == 0);
  } else if (mode == "error") {
    pm_error(argv[2]);
  } else if (mode == "write-short" || mode == "write-above") {
    pm_stream* out = pm_stdout();
    ppm_writeppminit(out, 3, 2, 255, 0);
    rgb_pixel row[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    ppm_writeppmrow(out, row, 3, 255, 0);
    if (mode == "write-above") {
      row[1].g = 256;
      ppm_writeppmrow(out, row, 3, 255, 0);
    }
    pm_close(out);
  } else if (mode == "alloc" && argc == 4) {
    int count = std::atoi(argv[2]);
    size_t size = std::strtoull(argv[3], nullptr, 10);
    void* row = pm_allocrow(count, size);
    // Every byte asked for must be there (the sanitizer build checks).
    if (row == nullptr) return 2;
    std::memset(row, 0xA5, static_cast<size_t>(count) * size);
  } else {
    pm_usage("copy FILE [plain] | error TEXT | alloc COUNT SIZE");
  }
  return 0;
}
