// Metadata carried from an input picture to an output one.
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "files/stream.h"

namespace {

// The copy is malloc'd, so whoever holds it releases it with std::free, as pm_copymetadata does.
unsigned char* copy_of(const unsigned char* data, size_t size) {
  auto* copy = static_cast<unsigned char*>(std::malloc(size));
  if (copy == nullptr) pm_errorf("out of memory: cannot keep %zu bytes of metadata", size);
  std::memcpy(copy, data, size);
  return copy;
}

}  // namespace

void pm_copymetadata(pm_stream* out, const pm_stream* in, bool drop_gps) {
  if (!out->is_output || out->has_header)
    pm_errorf("%s: not an output stream awaiting a header", out->name);
  // Dropping the earlier copies lets a repeated call replace the metadata without leaking; free
  // accepts null.
  std::free(out->exif);
  std::free(out->icc);
  // Own copies, so out does not depend on in's blocks; without a block the size becomes 0 too.
  out->exif = in->exif != nullptr ? copy_of(in->exif, in->exif_size) : nullptr;
  out->exif_size = in->exif != nullptr ? in->exif_size : 0;
  out->icc = in->icc != nullptr ? copy_of(in->icc, in->icc_size) : nullptr;
  out->icc_size = in->icc != nullptr ? in->icc_size : 0;
  out->exif_oriented = in->exif_oriented;
  // Only noted here: the EXIF bytes just copied still hold any GPS block.
  out->drop_gps = drop_gps;
}
