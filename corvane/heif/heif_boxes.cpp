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

namespace {

uint16_t big16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Apple's horizontal disparity adjustment, a property of each eye's item.
constexpr unsigned char disparity_adjustment_uuid[16] = {
    0xde, 0x22, 0x50, 0x85, 0x36, 0xcb, 0x43, 0x65, 0x87, 0x43, 0x2f, 0x87, 0x05, 0xe7, 0xc7, 0x8a};

// The meta box's content (after its version and flags).
bool meta_of(const unsigned char* file, size_t size, box* meta) {
  if (!child(file, 0, size, "meta", meta) || meta->end - meta->content < 4) return false;
  meta->content += 4;
  return true;
}

void read_groups(const unsigned char* file, const box& meta, heif_boxes* found) {
  box groups, g;
  if (!child(file, meta.content, meta.end, "grpl", &groups)) return;
  for (size_t at = groups.content; at < groups.end && box_at(file, at, groups.end, &g);
       at = g.end) {
    // version and flags, group ID, entity count, the entities.
    if (std::memcmp(g.type, "ster", 4) != 0 || g.end - g.content < 20) continue;
    if (big32(file + g.content + 8) != 2 || found->groups == 8) continue;
    found->group[found->groups][0] = big32(file + g.content + 12);
    found->group[found->groups][1] = big32(file + g.content + 16);
    ++found->groups;
  }
}

// The disparity adjustment properties (ipco) and the items they are
// associated with (ipma).
void read_adjustments(const unsigned char* file, const box& meta, heif_boxes* found) {
  box properties, container, associations, p;
  if (!child(file, meta.content, meta.end, "iprp", &properties) ||
      !child(file, properties.content, properties.end, "ipco", &container) ||
      !child(file, properties.content, properties.end, "ipma", &associations))
    return;
  // Property indices count from 1; the adjustment's value by index.
  int32_t value_of[256] = {};
  bool is_adjustment[256] = {};
  int index = 1;
  for (size_t at = container.content; at < container.end && box_at(file, at, container.end, &p);
       at = p.end, ++index) {
    if (index < 256 && std::memcmp(p.type, "uuid", 4) == 0 && p.end - p.content >= 20 &&
        std::memcmp(file + p.content, disparity_adjustment_uuid, 16) == 0) {
      value_of[index] = static_cast<int32_t>(big32(file + p.content + 16));
      is_adjustment[index] = true;
    }
  }
  const size_t end = associations.end;
  size_t at = associations.content;
  if (end - at < 8) return;
  const int version = file[at];
  const bool wide_index = (file[at + 3] & 1) != 0;
  const uint32_t entries = big32(file + at + 4);
  at += 8;
  for (uint32_t e = 0; e < entries; ++e) {
    const size_t id_bytes = version < 1 ? 2 : 4;
    if (end - at < id_bytes + 1) return;
    const uint32_t item = version < 1 ? big16(file + at) : big32(file + at);
    at += id_bytes;
    const int count = file[at++];
    for (int k = 0; k < count; ++k) {
      if (end - at < (wide_index ? 2u : 1u)) return;
      const int property = wide_index ? big16(file + at) & 0x7fff : file[at] & 0x7f;
      at += wide_index ? 2 : 1;
      if (property < 256 && is_adjustment[property] && found->adjusted < 8) {
        found->adjusted_item[found->adjusted] = item;
        found->adjustment[found->adjusted] = value_of[property];
        ++found->adjusted;
      }
    }
  }
}

}  // namespace

heif_boxes read_heif_boxes(const unsigned char* file, size_t size) {
  heif_boxes found;
  box meta;
  if (!meta_of(file, size, &meta)) return found;
  read_groups(file, meta, &found);
  read_adjustments(file, meta, &found);
  return found;
}

bool heif_item_type(const unsigned char* file, size_t size, uint32_t item, char type[4]) {
  box meta, list, entry;
  if (!meta_of(file, size, &meta) || !child(file, meta.content, meta.end, "iinf", &list) ||
      list.end - list.content < 6)
    return false;
  // iinf: version and flags, an entry count (16 bits in version 0), then
  // infe boxes: version and flags, the item ID (16 bits before version 3),
  // its protection index, its type.
  const size_t first = list.content + (file[list.content] == 0 ? 6 : 8);
  for (size_t at = first; at < list.end && box_at(file, at, list.end, &entry); at = entry.end) {
    if (std::memcmp(entry.type, "infe", 4) != 0 || entry.end - entry.content < 12) continue;
    const int version = file[entry.content];
    if (version < 2) continue;
    const size_t id_at = entry.content + 4;
    const uint32_t id = version == 2 ? big16(file + id_at) : big32(file + id_at);
    const size_t type_at = id_at + (version == 2 ? 2 : 4) + 2;
    if (id != item || entry.end - type_at < 4) continue;
    std::memcpy(type, file + type_at, 4);
    return true;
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
