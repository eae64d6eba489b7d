#include "mpo_and_exif/exif.h"

namespace {

constexpr uint16_t orientation_tag = 0x0112;
constexpr uint16_t short_type = 3;

// Reads of the TIFF structure, bounded by its size; false past the end.
struct tiff {
  const unsigned char* data;
  size_t size;
  bool little_endian;

  bool u16(size_t at, uint32_t* value) const {
    if (at > size || size - at < 2) return false;
    *value = little_endian ? data[at] | data[at + 1] << 8 : data[at] << 8 | data[at + 1];
    return true;
  }
  bool u32(size_t at, uint32_t* value) const {
    uint32_t a, b;
    if (!u16(at, &a) || !u16(at + 2, &b)) return false;
    *value = little_endian ? a | b << 16 : a << 16 | b;
    return true;
  }
};

}  // namespace

int exif_orientation(const unsigned char* data, size_t size) {
  if (size < 8) return 1;
  tiff t{data, size, data[0] == 'I' && data[1] == 'I'};
  if (!t.little_endian && !(data[0] == 'M' && data[1] == 'M')) return 1;
  uint32_t ifd, entries;
  if (!t.u32(4, &ifd) || !t.u16(ifd, &entries)) return 1;
  for (uint32_t e = 0; e < entries; ++e) {
    const size_t at = static_cast<size_t>(ifd) + 2 + 12 * static_cast<size_t>(e);
    uint32_t tag, type, value;
    if (!t.u16(at, &tag) || !t.u16(at + 2, &type)) return 1;
    if (tag != orientation_tag) continue;
    if (type != short_type || !t.u16(at + 8, &value) || value < 1 || value > 8) return 1;
    return static_cast<int>(value);
  }
  return 1;
}

void exif_source_pixel(int orientation, int width, int height, int x, int y, int* sx, int* sy) {
  switch (orientation) {
    case 2:  // mirrored left to right
      *sx = width - 1 - x, *sy = y;
      break;
    case 3:  // turned half round
      *sx = width - 1 - x, *sy = height - 1 - y;
      break;
    case 4:  // mirrored top to bottom
      *sx = x, *sy = height - 1 - y;
      break;
    case 5:  // mirrored along the main diagonal
      *sx = y, *sy = x;
      break;
    case 6:  // to be turned a quarter clockwise
      *sx = y, *sy = height - 1 - x;
      break;
    case 7:  // mirrored along the other diagonal
      *sx = width - 1 - y, *sy = height - 1 - x;
      break;
    case 8:  // to be turned a quarter counter-clockwise
      *sx = width - 1 - y, *sy = x;
      break;
    default:
      *sx = x, *sy = y;
      break;
  }
}
