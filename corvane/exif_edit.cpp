// Rewriting a view's EXIF for the anaglyph made from it: each tag is
// changed in place, so every offset in the structure stays valid; only the
// GPS pointer's entry is taken out of IFD0, the entries after it moved up.
#include <cstring>

#include "exif.h"

namespace {

constexpr uint16_t image_width_tag = 0x0100, image_height_tag = 0x0101;
constexpr uint16_t orientation_tag = 0x0112;
constexpr uint16_t exif_ifd_tag = 0x8769, gps_ifd_tag = 0x8825;
constexpr uint16_t pixel_x_tag = 0xa002, pixel_y_tag = 0xa003;
constexpr uint16_t short_type = 3, long_type = 4;
constexpr size_t entry_bytes = 12;

// The TIFF structure, every access bounded by its size.
struct tiff_bytes {
  unsigned char* data;
  size_t size;
  bool little_endian;

  bool fits(size_t at, size_t length) const { return at <= size && size - at >= length; }
  uint32_t u16(size_t at) const {
    return little_endian ? data[at] | data[at + 1] << 8 : data[at] << 8 | data[at + 1];
  }
  uint32_t u32(size_t at) const {
    return little_endian ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }
  void put16(size_t at, uint32_t v) {
    data[at + (little_endian ? 0 : 1)] = static_cast<unsigned char>(v);
    data[at + (little_endian ? 1 : 0)] = static_cast<unsigned char>(v >> 8);
  }
  void put32(size_t at, uint32_t v) {
    put16(at + (little_endian ? 0 : 2), v & 0xffff);
    put16(at + (little_endian ? 2 : 0), v >> 16);
  }
};

// Bytes of one value of each TIFF type (0: unknown).
size_t type_bytes(uint32_t type) {
  constexpr size_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < sizeof sizes / sizeof sizes[0] ? sizes[type] : 0;
}

// The IFD at offset, if it lies whole inside the structure: its entry count.
bool ifd_at(const tiff_bytes& t, uint32_t offset, uint32_t* entries) {
  if (!t.fits(offset, 2)) return false;
  *entries = t.u16(offset);
  return t.fits(offset + size_t{2}, entry_bytes * *entries + 4);
}

// A SHORT or LONG tag's value set, where its one value sits in the entry.
void set_number(tiff_bytes& t, size_t entry, uint32_t value) {
  const uint32_t type = t.u16(entry + 2), count = t.u32(entry + 4);
  if (count != 1) return;
  if (type == short_type && value <= 0xffff) {
    t.put16(entry + 8, value);
  } else if (type == long_type) {
    t.put32(entry + 8, value);
  }
}

void set_pixel_size(tiff_bytes& t, uint32_t ifd, const exif_edits& e) {
  uint32_t entries;
  if (!ifd_at(t, ifd, &entries)) return;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = ifd + 2 + entry_bytes * i;
    const uint32_t tag = t.u16(entry);
    if (tag == pixel_x_tag) set_number(t, entry, static_cast<uint32_t>(e.width));
    if (tag == pixel_y_tag) set_number(t, entry, static_cast<uint32_t>(e.height));
  }
}

// Zeroes the GPS IFD and every value it points to.
void wipe_ifd(tiff_bytes& t, uint32_t ifd) {
  uint32_t entries;
  if (!ifd_at(t, ifd, &entries)) return;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = ifd + 2 + entry_bytes * i;
    const size_t bytes = type_bytes(t.u16(entry + 2)) * t.u32(entry + 4);
    const uint32_t at = t.u32(entry + 8);
    if (bytes > 4 && t.fits(at, bytes)) std::memset(t.data + at, 0, bytes);
  }
  std::memset(t.data + ifd, 0, 2 + entry_bytes * entries + 4);
}

}  // namespace

void exif_edit(unsigned char* data, size_t size, const exif_edits& e) {
  if (size < 8) return;
  tiff_bytes t{data, size, data[0] == 'I' && data[1] == 'I'};
  if (!t.little_endian && !(data[0] == 'M' && data[1] == 'M')) return;
  const uint32_t ifd0 = t.u32(4);
  uint32_t entries;
  if (!ifd_at(t, ifd0, &entries)) return;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = ifd0 + 2 + entry_bytes * i;
    const uint32_t tag = t.u16(entry);
    if (tag == orientation_tag && e.reset_orientation) set_number(t, entry, 1);
    if (tag == image_width_tag) set_number(t, entry, static_cast<uint32_t>(e.width));
    if (tag == image_height_tag) set_number(t, entry, static_cast<uint32_t>(e.height));
    if (tag == exif_ifd_tag) set_pixel_size(t, t.u32(entry + 8), e);
    if (tag == gps_ifd_tag && e.drop_gps) {
      wipe_ifd(t, t.u32(entry + 8));
      // The entries after it, and the next-IFD offset, move up one place.
      const size_t after = entry + entry_bytes;
      const size_t end = ifd0 + 2 + entry_bytes * entries + 4;
      std::memmove(t.data + entry, t.data + after, end - after);
      std::memset(t.data + end - entry_bytes, 0, entry_bytes);
      t.put16(ifd0, --entries);
      --i;
    }
  }
  // No thumbnail: IFD0 is the last IFD.
  t.put32(ifd0 + 2 + entry_bytes * entries, 0);
}
