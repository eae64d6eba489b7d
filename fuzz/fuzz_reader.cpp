// Fuzzes the image library's reader: the input is a stream of images, each
// read from header to last row (every second one with its first half of
// rows skipped) and written out again as PPM to /dev/null, on a context of
// its own each time, every failure a status. Built three times, as
// fuzz_reader, fuzz_jpeg and fuzz_png, which differ only in their seeds:
// PNM files, JPEGs and PNGs.
//   fuzz/run            (builds with clang and runs every target)
//   build-fuzz/fuzz/fuzz_reader -dict=fuzz/pnm.dict build-fuzz/corpus/reader
#include <cstddef>
#include <cstdint>

#include "corvane.h"
#include "memory_file.h"

namespace {

// Every image of in, copied to out; the first failure ends it.
pm_status copy_images(pm_context* ctx, pm_stream* in, pm_stream* out, bool plain) {
  rgb_pixel* row = nullptr;
  int row_capacity = -1;
  pm_status status = pm_ok;
  for (int image = 0; image < 16 && status == pm_ok; ++image) {
    if (image > 0) {
      bool another = false;
      if ((status = ppm_nextimage(in, &another)) != pm_ok || !another) break;
    }
    pm_header h;
    if ((status = ppm_readheader(in, &h)) != pm_ok) break;
    if (h.width > row_capacity) {
      pm_freerows(ctx, row);
      row = nullptr;
      if ((status = pm_allocrows(ctx, static_cast<size_t>(h.width), &row)) != pm_ok) break;
      row_capacity = h.width;
    }
    const int skipped = image % 2 == 1 && h.width > 0 ? h.height / 2 : 0;
    status = ppm_writeheader(out, h.width, h.height - skipped, h.maxval, plain);
    if (status == pm_ok && skipped > 0) status = ppm_skiprows(in, skipped);
    // Rows of width 0 hold nothing; a height of billions must not spin.
    for (int y = skipped; status == pm_ok && h.width > 0 && y < h.height; ++y) {
      status = ppm_readrow(in, row, h.width);
      if (status == pm_ok) status = ppm_writerow(out, row, h.width);
    }
  }
  pm_freerows(ctx, row);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memory_file file(data, size);
  pm_context* ctx = pm_newcontext();
  pm_stream* in = nullptr;
  pm_stream* out = nullptr;
  if (pm_openread(ctx, file.name(), &in) == pm_ok &&
      pm_openwrite(ctx, "/dev/null", &out) == pm_ok &&
      copy_images(ctx, in, out, size % 2 == 1) == pm_ok) {
    pm_closestream(out);
    out = nullptr;
  }
  if (out != nullptr) pm_abandonstream(out);
  if (in != nullptr) pm_closestream(in);
  pm_freecontext(ctx);
  return 0;
}
