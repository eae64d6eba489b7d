// Fuzzes the image library's reader: the input is a stream of images, each
// read from header to last row (every second one with its first half of
// rows skipped) and written out again as PPM to /dev/null. Built three
// times, as fuzz_reader, fuzz_jpeg and fuzz_png, which differ only in their
// seeds: PNM files, JPEGs and PNGs.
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
    pm_stream* out = pm_openw("/dev/null");
    int row_capacity = -1;
    rgb_pixel* row = nullptr;
    for (int image = 0; image < 16; ++image) {
      if (image > 0) {
        int eof = 0;
        pm_nextimage(in, &eof);
        if (eof) break;
      }
      int width, height, format;
      unsigned maxval;
      ppm_readppminit(in, &width, &height, &maxval, &format);
      if (width > row_capacity) {
        row = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
        row_capacity = width;
      }
      const int skipped = image % 2 == 1 && width > 0 ? height / 2 : 0;
      ppm_writeppminit(out, width, height - skipped, maxval, size % 2);
      if (skipped > 0) ppm_skipppmrows(in, row, width, maxval, format, skipped);
      // Rows of width 0 hold nothing; a height of billions must not spin.
      for (int y = skipped; width > 0 && y < height; ++y) {
        ppm_readppmrow(in, row, width, maxval, format);
        ppm_writeppmrow(out, row, width, maxval, size % 2);
      }
    }
    pm_close(in);
    pm_close(out);
  } catch (const pm_process_end&) {
  }
  pm_release_all();
  return 0;
}
