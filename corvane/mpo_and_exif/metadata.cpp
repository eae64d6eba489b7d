// Metadata carried from an input picture to an output one.
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "files/stream.h"

namespace {

// A copy of data, or nullptr for none; false without memory.
bool copy_of(const unsigned char* data, size_t size, unsigned char** copy) {
  *copy = nullptr;
  if (data == nullptr) return true;
  *copy = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
  // An empty block still gets one byte from malloc, so nullptr here can only mean that memory ran
  // out.
  if (*copy == nullptr) return false;
  std::memcpy(*copy, data, size);
  return true;
}

}  // namespace

pm_status pm_copymetadata(pm_stream* out, const pm_stream* in, bool drop_gps) {
  if (!out->is_output || out->has_header)
    return stream_misuse(out, "%s: not an output stream awaiting a header", out->name);
  // Old blocks are freed and their fields cleared first, so a failure below leaves out with no
  // metadata rather than dangling pointers.
  std::free(out->exif);
  std::free(out->icc);
  out->exif = out->icc = nullptr;
  out->exif_size = out->icc_size = 0;
  unsigned char *exif = nullptr, *icc = nullptr;
  if (!copy_of(in->exif, in->exif_size, &exif) || !copy_of(in->icc, in->icc_size, &icc)) {
    // If the ICC copy failed, the EXIF copy is still held only here; if the EXIF copy failed, this
    // frees nullptr, which does nothing.
    std::free(exif);
    return pm_fail(out->context, pm_no_memory, "out of memory: cannot keep the metadata of %s",
                   in->name);
  }
  out->exif = exif;
  out->exif_size = exif != nullptr ? in->exif_size : 0;
  out->icc = icc;
  out->icc_size = icc != nullptr ? in->icc_size : 0;
  out->exif_oriented = in->exif_oriented;
  // Only recorded here: the copied EXIF still holds its GPS block.
  out->drop_gps = drop_gps;
  return pm_ok;
}
