// MPO files (CIPA DC-007): several JPEGs in one file, the first holding an
// MP index in an APP2 segment that gives each image's kind, size and place.
// A stereo camera's file names the left view first and the right second.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "context/report_text.h"
#include "corvane.h"
#include "files/spool.h"
#include "files/stream.h"
#include "mpo_and_exif/mp_index.h"
#include "stereo_files/jpeg_walk.h"

namespace {

// The kinds of image an MP entry names (its attribute's low 24 bits).
constexpr uint32_t undefined_image = 0x000000;
constexpr uint32_t large_thumbnail_vga = 0x010001;
constexpr uint32_t large_thumbnail_full_hd = 0x010002;
constexpr uint32_t multi_frame_panorama = 0x020001;
constexpr uint32_t multi_frame_disparity = 0x020002;
constexpr uint32_t multi_angle = 0x020003;
constexpr uint32_t baseline_primary = 0x030000;
constexpr uint16_t mp_entry_tag = 0xB002;
// More entries than any camera writes; an index claiming more is damaged.
constexpr uint32_t most_mp_entries = 64;

struct tiff_reader {
  const unsigned char* data;
  size_t size;
  bool little_endian;
  bool ok;
  uint32_t u16(size_t at) {
    if (at + 2 > size) return ok = false, 0;
    return little_endian ? data[at] | data[at + 1] << 8 : data[at] << 8 | data[at + 1];
  }
  uint32_t u32(size_t at) {
    if (at + 4 > size) return ok = false, 0;
    const uint32_t a = u16(at), b = u16(at + 2);
    return little_endian ? a | b << 16 : a << 16 | b;
  }
};

// The payload of the first JPEG's APP2 "MPF" segment (after "MPF\0"), with
// the file offset of its first byte; empty where the JPEG has none before
// its first scan.
std::string mp_segment(pm_stream* s, uint64_t* base) {
  unsigned char marker[4];
  if (!stream_read_exactly(s, marker, 2) || marker[0] != 0xff || marker[1] != 0xd8) return "";
  for (;;) {
    if (!stream_read_exactly(s, marker, 4) || marker[0] != 0xff || marker[1] == 0xda ||
        marker[1] == 0xd9)
      return "";
    const size_t length = static_cast<size_t>(marker[2] << 8 | marker[3]);
    if (length < 2) return "";
    unsigned char head[4] = {};
    if (marker[1] == 0xe2 && length >= 6) {
      if (!stream_read_exactly(s, head, 4)) return "";
      if (std::memcmp(head, "MPF", 4) == 0) {
        *base = stream_tell(s);
        std::string payload(length - 6, '\0');
        if (!stream_read_exactly(s, reinterpret_cast<unsigned char*>(payload.data()),
                                 payload.size()))
          return "";
        return payload;
      }
      stream_seek(s, stream_tell(s) + (length - 6));
      continue;
    }
    stream_seek(s, stream_tell(s) + (length - 2));
  }
}

const char* kind_name(uint32_t kind) {
  switch (kind) {
    case baseline_primary:
      return "Baseline MP Primary Image";
    case large_thumbnail_vga:
    case large_thumbnail_full_hd:
      return "large thumbnail";
    case multi_frame_panorama:
      return "Multi-frame Panorama image";
    case multi_frame_disparity:
      return "Multi-frame Disparity image";
    case multi_angle:
      return "Multi-angle image";
    case undefined_image:
      return "Undefined image (a gain map, a depth map or another picture)";
    default:
      return "image of an unknown kind";
  }
}

struct mp_entry {
  uint32_t kind;
  uint64_t offset;
};

// "a Baseline MP Primary Image and an Undefined image (...)".
std::string kinds_of(const std::vector<mp_entry>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += i + 1 == entries.size() ? " and " : ", ";
    const char* name = kind_name(entries[i].kind);
    text += std::strchr("AEIOU", name[0]) != nullptr ? "an " : "a ";
    text += name;
  }
  return text;
}

// The two views among the entries, as read_mp_index says.
int pick_views(pm_stream* s, const std::vector<mp_entry>& entries, uint64_t* offsets) {
  int disparity = 0;
  for (const mp_entry& e : entries)
    if (e.kind == multi_frame_disparity && disparity < 2) offsets[disparity++] = e.offset;
  if (disparity == 2) return 2;
  for (uint32_t kind : {multi_frame_panorama, multi_angle}) {
    std::vector<uint64_t> of_kind;
    bool others = false;
    for (const mp_entry& e : entries) {
      if (e.kind == kind)
        of_kind.push_back(e.offset);
      else if (e.kind != large_thumbnail_vga && e.kind != large_thumbnail_full_hd)
        others = true;
    }
    int w[2], h[2];
    if (of_kind.size() != 2 || others || !read_jpeg_frame_size(s, of_kind[0], &w[0], &h[0]) ||
        !read_jpeg_frame_size(s, of_kind[1], &w[1], &h[1]) || w[0] != w[1] || h[0] != h[1])
      continue;
    offsets[0] = of_kind[0];
    offsets[1] = of_kind[1];
    return 2;
  }
  return 0;
}

}  // namespace

mp_index read_mp_index(pm_stream* s) {
  mp_index index;
  stream_seek(s, 0);
  uint64_t base = 0;
  const std::string payload = mp_segment(s, &base);
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  tiff_reader t{bytes, payload.size(), false, true};
  if (payload.size() < 8 || !(bytes[0] == bytes[1] && (bytes[0] == 'I' || bytes[0] == 'M')))
    return index;
  t.little_endian = bytes[0] == 'I';
  const uint32_t ifd = t.u32(4);
  const uint32_t tags = t.u16(ifd);
  uint32_t list_offset = 0, list_bytes = 0;
  for (uint32_t e = 0; t.ok && e < tags; ++e) {
    const size_t at = static_cast<size_t>(ifd) + 2 + 12 * static_cast<size_t>(e);
    if (t.u16(at) == mp_entry_tag) {
      list_bytes = t.u32(at + 4);
      list_offset = t.u32(at + 8);
    }
  }
  // Attributes alone (the MPF of a view after the first): no index.
  if (t.ok && list_bytes == 0) return index;
  index.found = true;
  std::vector<mp_entry> entries;
  // Each entry: attribute, size, offset (from the index's TIFF header; 0
  // for the first image, which starts the file), two dependent images.
  for (uint32_t k = 0; t.ok && k < list_bytes / 16 && k < most_mp_entries; ++k) {
    const size_t at = static_cast<size_t>(list_offset) + 16 * static_cast<size_t>(k);
    const uint32_t kind = t.u32(at) & 0xffffff;
    const uint32_t offset = t.u32(at + 8);
    entries.push_back({kind, k == 0 ? 0 : base + offset});
  }
  if (!t.ok || list_bytes < 16 || list_bytes / 16 > most_mp_entries) {
    index.damaged = true;
    return index;
  }
  index.kinds = kinds_of(entries);
  index.views = pick_views(s, entries, index.view_offset);
  return index;
}

pm_status open_mpo_view(pm_stream* s, int index) {
  const mp_index mp = read_mp_index(s);
  pm_context* ctx = s->context;
  if (s->failed) return stream_status(s);
  if (!mp.found)
    return pm_fail(
        ctx, pm_bad_input,
        "%s: a JPEG without an MP index, so not an MPO file: give the views as two files", s->name);
  if (mp.damaged)
    return pm_fail(ctx, pm_bad_input, "%s: bad MP index (an MPO file's list of images)", s->name);
  if (mp.views != 2)
    return pm_fail(
        ctx, pm_bad_input,
        "%s: its MP index lists %s, not the two views of a stereo pair: it is one picture", s->name,
        mp.kinds.c_str());
  stream_seek(s, mp.view_offset[index]);
  if (stream_fill(s, 2) < 2 || s->buffer[s->begin] != 0xff || s->buffer[s->begin + 1] != 0xd8) {
    if (s->failed) return stream_status(s);
    return pm_fail(ctx, pm_bad_input,
                   "%s: bad MP index: image %d of the pair does not start a JPEG", s->name,
                   index + 1);
  }
  return pm_ok;
}
