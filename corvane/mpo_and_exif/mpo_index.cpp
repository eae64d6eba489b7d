// MPO files (CIPA DC-007): several JPEGs in one file, the first holding an
// MP index in an APP2 segment that gives each image's kind, size and place.
// A stereo camera's file names the left view first and the right second.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "files/spool.h"
#include "files/stream.h"
#include "reports/report.h"

namespace {

// Kinds of image that are not full size.
constexpr uint32_t large_thumbnail_vga = 0x010001;
constexpr uint32_t large_thumbnail_full_hd = 0x010002;
constexpr uint16_t mp_entry_tag = 0xB002;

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

// After a read error the stream's own report; else the file is not an MPO.
[[noreturn]] void fail_no_index(const pm_stream* s) {
  if (s->failed) stream_raise(s);
  pm_errorf("%s: a JPEG without an MP index, so not an MPO file: give the views as two files",
            s->name);
}

// Reads up to the first JPEG's APP2 "MPF" segment and returns its payload
// (after "MPF\0"), with the file position of that payload's first byte.
unsigned char* read_mp_segment(pm_stream* s, size_t* size, uint64_t* base) {
  uint64_t position = 0;
  unsigned char marker[4];
  if (!stream_read_exactly(s, marker, 2) || marker[0] != 0xff || marker[1] != 0xd8) {
    if (s->failed) stream_raise(s);
    pm_errorf("%s: not an MPO file (it does not start as a JPEG)", s->name);
  }
  position = 2;
  for (;;) {
    if (!stream_read_exactly(s, marker, 4) || marker[0] != 0xff) fail_no_index(s);
    position += 4;
    const unsigned kind = marker[1];
    const size_t length = static_cast<size_t>(marker[2] << 8 | marker[3]);
    // Start of scan or end of image: the index would have come before.
    if (kind == 0xda || kind == 0xd9 || length < 2) fail_no_index(s);
    const size_t payload = length - 2;
    auto* bytes = static_cast<unsigned char*>(std::malloc(payload > 0 ? payload : 1));
    if (bytes == nullptr) pm_errorf("out of memory: cannot read the MP index of %s", s->name);
    if (!stream_read_exactly(s, bytes, payload)) {
      std::free(bytes);
      if (s->failed) stream_raise(s);
      pm_errorf("%s: file ends inside a JPEG segment", s->name);
    }
    if (kind == 0xe2 && payload >= 4 && std::memcmp(bytes, "MPF", 4) == 0) {
      std::memmove(bytes, bytes + 4, payload - 4);
      *size = payload - 4;
      *base = position + 4;
      return bytes;
    }
    std::free(bytes);
    position += payload;
  }
}

}  // namespace

pm_stream* pm_openmpoimage(const char* name, int index) {
  pm_stream* s = pm_openr(name);
  if (!s->seekable)
    pm_errorf("%s: an MPO file is read at two places at once: give a regular file", s->name);
  size_t size = 0;
  uint64_t base = 0;
  unsigned char* index_bytes = read_mp_segment(s, &size, &base);
  tiff_reader t{index_bytes, size, false, true};
  if (size >= 4 && index_bytes[0] == 'I' && index_bytes[1] == 'I')
    t.little_endian = true;
  else if (!(size >= 4 && index_bytes[0] == 'M' && index_bytes[1] == 'M'))
    t.ok = false;
  const uint32_t ifd = t.u32(4);
  const uint32_t entries = t.u16(ifd);
  uint32_t list_offset = 0, list_bytes = 0;
  for (uint32_t e = 0; t.ok && e < entries; ++e) {
    const size_t at = static_cast<size_t>(ifd) + 2 + 12 * static_cast<size_t>(e);
    if (t.u16(at) == mp_entry_tag) {
      list_bytes = t.u32(at + 4);
      list_offset = t.u32(at + 8);
    }
  }
  // Each entry: attribute, size, offset (from the index's TIFF header; 0
  // for the first image, which starts the file), two dependent images.
  uint64_t found[2] = {0, 0};
  int full_size = 0;
  for (uint32_t k = 0; t.ok && list_bytes >= 16 && k < list_bytes / 16; ++k) {
    const size_t at = static_cast<size_t>(list_offset) + 16 * static_cast<size_t>(k);
    const uint32_t kind = t.u32(at) & 0xffffff;
    const uint32_t offset = t.u32(at + 8);
    if (!t.ok || kind == large_thumbnail_vga || kind == large_thumbnail_full_hd) continue;
    if (full_size < 2) found[full_size] = k == 0 ? 0 : base + offset;
    ++full_size;
  }
  std::free(index_bytes);
  if (!t.ok || list_bytes < 16)
    pm_errorf("%s: bad MP index (an MPO file's list of images)", s->name);
  if (full_size < 2)
    pm_errorf("%s: the MP index names %d full-size image%s, but a stereo pair needs two", s->name,
              full_size, full_size == 1 ? "" : "s");
  if (index < 0 || index > 1) pm_errorf("%s: there is no MPO view %d", s->name, index);
  // Reposition the stream at the image.
  stream_seek(s, found[index]);
  if (stream_fill(s, 2) < 2 || s->buffer[s->begin] != 0xff || s->buffer[s->begin + 1] != 0xd8) {
    if (s->failed) stream_raise(s);
    pm_errorf("%s: bad MP index: image %d of the pair does not start a JPEG", s->name, index + 1);
  }
  return s;
}

bool pm_ismpofile(const char* name) {
  // Only what can be read again is looked into: a regular file or a spool.
  struct stat info;
  if (spool_find(name) == nullptr && (::stat(name, &info) != 0 || !S_ISREG(info.st_mode)))
    return false;
  pm_stream* s = pm_openr(name);
  unsigned char marker[4];
  bool found = stream_read_exactly(s, marker, 2) && marker[0] == 0xff && marker[1] == 0xd8;
  // The JPEG's segments up to its first scan; the MP index is one of them.
  while (found) {
    if (!stream_read_exactly(s, marker, 4) || marker[0] != 0xff || marker[1] == 0xda ||
        marker[1] == 0xd9) {
      found = false;
      break;
    }
    const size_t length = static_cast<size_t>(marker[2] << 8 | marker[3]);
    if (length < 2) {
      found = false;
      break;
    }
    unsigned char head[4] = {};
    const size_t head_length = length - 2 < 4 ? length - 2 : 4;
    if (!stream_read_exactly(s, head, head_length)) {
      found = false;
      break;
    }
    if (marker[1] == 0xe2 && head_length == 4 && std::memcmp(head, "MPF", 4) == 0) break;
    for (size_t skipped = head_length; skipped < length - 2; ++skipped) {
      if (!stream_read_exactly(s, head, 1)) {
        found = false;
        break;
      }
    }
  }
  pm_close(s);
  return found;
}
