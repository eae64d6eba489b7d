// Rewriting a view's EXIF for the anaglyph made from it: each tag is
// changed in place, so every offset in the structure stays valid; only the
// GPS pointer's entry is taken out of IFD0, the entries after it moved up.
// The thumbnail (IFD1 and the picture it points to) is wiped, and cut off
// where nothing else lies after it.
#include <algorithm>
#include <cstring>

#include "mpo_and_exif/exif.h"

namespace {

constexpr uint16_t image_width_tag = 0x0100, image_height_tag = 0x0101;
constexpr uint16_t orientation_tag = 0x0112;
constexpr uint16_t exif_ifd_tag = 0x8769, gps_ifd_tag = 0x8825, interop_ifd_tag = 0xa005;
constexpr uint16_t pixel_x_tag = 0xa002, pixel_y_tag = 0xa003;
constexpr uint16_t thumbnail_offset_tag = 0x0201, thumbnail_length_tag = 0x0202;
constexpr uint16_t strip_offsets_tag = 0x0111, strip_bytes_tag = 0x0117;
constexpr uint16_t short_type = 3, long_type = 4;
constexpr size_t entry_bytes = 12;
constexpr size_t header_bytes = 8;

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

size_t entry_at(uint32_t ifd, uint32_t index) { return ifd + 2 + entry_bytes * index; }

// Where an entry's values lie when they do not fit in the entry itself;
// false for values inside it. *whole says whether they lie inside the
// structure.
bool values_outside(const tiff_bytes& t, size_t entry, size_t* at, size_t* bytes, bool* whole) {
  const unsigned long long length =
      static_cast<unsigned long long>(type_bytes(t.u16(entry + 2))) * t.u32(entry + 4);
  if (length <= 4) return false;
  *at = t.u32(entry + 8);
  *bytes = static_cast<size_t>(std::min<unsigned long long>(length, t.size));
  *whole = length <= t.size && t.fits(*at, *bytes);
  return true;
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
    const size_t entry = entry_at(ifd, i);
    const uint32_t tag = t.u16(entry);
    if (tag == pixel_x_tag) set_number(t, entry, static_cast<uint32_t>(e.width));
    if (tag == pixel_y_tag) set_number(t, entry, static_cast<uint32_t>(e.height));
  }
}

// Zeroes an IFD and every value it points to; false where part of it lies
// outside the structure, so that what it holds cannot all be wiped.
bool wipe_ifd(tiff_bytes& t, uint32_t ifd) {
  uint32_t entries;
  if (!ifd_at(t, ifd, &entries)) return false;
  bool whole_ifd = true;
  for (uint32_t i = 0; i < entries; ++i) {
    size_t at, bytes;
    bool whole;
    if (!values_outside(t, entry_at(ifd, i), &at, &bytes, &whole)) continue;
    if (whole)
      std::memset(t.data + at, 0, bytes);
    else
      whole_ifd = false;
  }
  std::memset(t.data + ifd, 0, 2 + entry_bytes * entries + 4);
  return whole_ifd;
}

// Zeroes the thumbnail IFD, its values and the picture it names.
void wipe_thumbnail(tiff_bytes& t, uint32_t ifd, size_t* first_byte) {
  uint32_t entries;
  if (!ifd_at(t, ifd, &entries)) return;
  *first_byte = ifd;
  uint32_t offset = 0, length = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = entry_at(ifd, i);
    const uint32_t tag = t.u16(entry), count = t.u32(entry + 4);
    const uint32_t type = t.u16(entry + 2);
    const uint32_t value = type == short_type ? t.u16(entry + 8) : t.u32(entry + 8);
    if (count != 1) continue;
    if (tag == thumbnail_offset_tag || tag == strip_offsets_tag) offset = value;
    if (tag == thumbnail_length_tag || tag == strip_bytes_tag) length = value;
    size_t at, bytes;
    bool whole;
    if (values_outside(t, entry, &at, &bytes, &whole) && whole)
      *first_byte = std::min(*first_byte, at);
  }
  if (offset != 0 && t.fits(offset, length)) {
    std::memset(t.data + offset, 0, length);
    *first_byte = std::min<size_t>(*first_byte, offset);
  }
  wipe_ifd(t, ifd);
}

// The end of what an IFD and its values take, and the IFDs it points to
// (the Exif, GPS and interoperability IFDs); false where part of them lies
// outside the structure.
bool end_of_ifd(const tiff_bytes& t, uint32_t ifd, int depth, size_t* end) {
  uint32_t entries;
  if (depth > 3 || !ifd_at(t, ifd, &entries)) return false;
  *end = std::max(*end, entry_at(ifd, entries) + 4);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = entry_at(ifd, i);
    const uint32_t tag = t.u16(entry);
    if (tag == exif_ifd_tag || tag == gps_ifd_tag || tag == interop_ifd_tag) {
      if (!end_of_ifd(t, t.u32(entry + 8), depth + 1, end)) return false;
      continue;
    }
    size_t at, bytes;
    bool whole;
    if (!values_outside(t, entry, &at, &bytes, &whole)) continue;
    if (!whole) return false;
    *end = std::max(*end, at + bytes);
  }
  return true;
}

}  // namespace

bool exif_is_tiff(const unsigned char* data, size_t size) {
  return size >= header_bytes &&
         ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
          (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

size_t exif_edit(unsigned char* data, size_t size, const exif_edits& e) {
  // What cannot be read cannot be corrected: left out rather than carried
  // with an orientation or a place the picture no longer has.
  if (!exif_is_tiff(data, size)) return 0;
  tiff_bytes t{data, size, data[0] == 'I'};
  const uint32_t ifd0 = t.u32(4);
  uint32_t entries;
  if (!ifd_at(t, ifd0, &entries)) return 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = entry_at(ifd0, i);
    const uint32_t tag = t.u16(entry);
    if (tag == orientation_tag && e.reset_orientation) set_number(t, entry, 1);
    if (tag == image_width_tag) set_number(t, entry, static_cast<uint32_t>(e.width));
    if (tag == image_height_tag) set_number(t, entry, static_cast<uint32_t>(e.height));
    if (tag == exif_ifd_tag) set_pixel_size(t, t.u32(entry + 8), e);
    if (tag == gps_ifd_tag && e.drop_gps) {
      // Where the place cannot all be wiped, none of the EXIF goes.
      if (!wipe_ifd(t, t.u32(entry + 8))) return 0;
      // The entries after it, and the next-IFD offset, move up one place.
      const size_t after = entry + entry_bytes;
      const size_t end = entry_at(ifd0, entries) + 4;
      std::memmove(t.data + entry, t.data + after, end - after);
      std::memset(t.data + end - entry_bytes, 0, entry_bytes);
      t.put16(ifd0, --entries);
      --i;
    }
  }
  // No thumbnail: IFD0 is the last IFD, and the thumbnail's bytes go.
  const size_t next_ifd = entry_at(ifd0, entries);
  const uint32_t ifd1 = t.u32(next_ifd);
  t.put32(next_ifd, 0);
  size_t thumbnail_start = size;
  // (A thumbnail IFD said to lie inside IFD0 is a damaged one, left alone.)
  if (ifd1 >= next_ifd + 4) wipe_thumbnail(t, ifd1, &thumbnail_start);
  size_t used = header_bytes;
  if (thumbnail_start < size && end_of_ifd(t, ifd0, 0, &used) && used <= thumbnail_start)
    return used;
  return size;
}
