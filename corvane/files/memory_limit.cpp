// The limit on what one picture may take when its format makes the decoder
// hold it whole (progressive JPEGs, interlaced PNGs): a small file can claim
// a picture of many gigabytes, and a streaming tool should refuse it with a
// clear report before asking the system for it.
#include "files/memory_limit.h"

#include <cstdio>

#include "files/stream.h"

namespace {

// A 50-megapixel progressive JPEG needs about 150 MiB, an interlaced 16-bit
// PNG of that size 400 MiB; a gigabyte leaves room for both.
size_t whole_picture_limit = size_t{1} << 30;
const char* raise_hint = nullptr;

}  // namespace

void pm_setmemorylimit(size_t bytes, const char* how_to_raise) {
  whole_picture_limit = bytes;
  raise_hint = how_to_raise;
}

size_t pm_memorylimit() { return whole_picture_limit; }

bool pm_fail_memory_limit(pm_stream* s, const char* kind, uint64_t needed) {
  constexpr uint64_t mib = 1 << 20;
  return stream_failf(s,
                      "%s: %s is decoded whole, and this one needs %llu MiB, more than the "
                      "limit of %llu MiB%s%s",
                      s->name, kind, static_cast<unsigned long long>((needed + mib - 1) / mib),
                      static_cast<unsigned long long>(whole_picture_limit / mib),
                      raise_hint != nullptr ? ": " : "", raise_hint != nullptr ? raise_hint : "");
}
