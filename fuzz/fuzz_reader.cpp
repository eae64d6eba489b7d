// Fuzzes the image library's reader: the input is one image file, read from
// header to last row and written out again as raw PPM to /dev/null.
//   fuzz/run            (builds with clang and runs both targets)
//   build-fuzz/fuzz/fuzz_reader -dict=fuzz/pnm.dict build-fuzz/corpus/reader
#include <cstddef>
#include <cstdint>

#include "corvane.h"
#include "corvane_process_end.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memory_file file(data, size);
  try {
    pm_stream* in = pm_openr(file.name());
    int width, height, format;
    unsigned maxval;
    ppm_readppminit(in, &width, &height, &maxval, &format);
    auto* row = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
    pm_stream* out = pm_openw("/dev/null");
    ppm_writeppminit(out, width, height, maxval, size % 2);
    // Rows of width 0 hold nothing; a height of billions must not spin.
    for (int y = 0; width > 0 && y < height; ++y) {
      ppm_readppmrow(in, row, width, maxval, format);
      ppm_writeppmrow(out, row, width, maxval, size % 2);
    }
    pm_close(in);
    pm_close(out);
  } catch (const pm_process_end&) {
  }
  pm_release_all();
  return 0;
}
