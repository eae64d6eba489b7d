// The ISO base media file format's boxes, as far as the stereo pair group
// needs them: ftyp at the start, meta (a full box) among the top-level
// boxes, grpl inside it, and its entity groups, each a full box holding a
// group ID and the IDs of its entities.
#include <cstring>

#include "files/stream.h"
#include "heif/heif.h"

namespace {

uint32_t big32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A box within [at, end): its type and where its content runs; false where
// its size does not fit.
struct box {
  char type[4];
  size_t content, end;
};

bool box_at(const unsigned char* file, size_t at, size_t end, box* b) {
  if (end - at < 8) return false;
  uint64_t size = big32(file + at);
  size_t header = 8;
  if (size == 1) {
    if (end - at < 16) return false;
    size = static_cast<uint64_t>(big32(file + at + 8)) << 32 | big32(file + at + 12);
    header = 16;
  } else if (size == 0) {
    size = end - at;
  }
  if (size < header || size > end - at) return false;
  std::memcpy(b->type, file + at + 4, 4);
  b->content = at + header;
  b->end = at + static_cast<size_t>(size);
  return true;
}

// The first child box of the given type within [at, end).
bool child(const unsigned char* file, size_t at, size_t end, const char* type, box* found) {
  box b;
  while (at < end && box_at(file, at, end, &b)) {
    if (std::memcmp(b.type, type, 4) == 0) {
      *found = b;
      return true;
    }
    at = b.end;
  }
  return false;
}

}  // namespace

bool find_stereo_group(const unsigned char* file, size_t size, uint32_t entities[2]) {
  box meta, groups;
  if (!child(file, 0, size, "meta", &meta) || meta.end - meta.content < 4) return false;
  // meta is a full box: four bytes of version and flags before its children.
  if (!child(file, meta.content + 4, meta.end, "grpl", &groups)) return false;
  size_t at = groups.content;
  box g;
  while (at < groups.end && box_at(file, at, groups.end, &g)) {
    // version and flags, group ID, entity count, the entities.
    if (std::memcmp(g.type, "ster", 4) == 0 && g.end - g.content >= 12) {
      const uint32_t count = big32(file + g.content + 8);
      if (count == 2 && g.end - g.content >= 20) {
        entities[0] = big32(file + g.content + 12);
        entities[1] = big32(file + g.content + 16);
        return true;
      }
    }
    at = g.end;
  }
  return false;
}

bool starts_as_heif(pm_stream* s) {
  if (stream_fill(s, 12) < 12) return false;
  const unsigned char* p = s->buffer + s->begin;
  if (std::memcmp(p + 4, "ftyp", 4) != 0) return false;
  const uint32_t size = big32(p);
  if (size < 16) return false;
  // The major brand, then the compatible brands after the minor version,
  // as many as the first 64 bytes hold (a film's ftyp names none of these).
  const size_t seen = stream_fill(s, size < 64 ? size : 64);
  const size_t limit = seen < size ? seen : size;
  p = s->buffer + s->begin;
  static constexpr const char* brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                           "hevx", "mif1", "msf1", "mif2"};
  for (size_t at = 8; at + 4 <= limit; at += at == 8 ? 8 : 4)
    for (const char* brand : brands)
      if (std::memcmp(p + at, brand, 4) == 0) return true;
  return false;
}
