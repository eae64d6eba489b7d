// JPS files: a JPEG holding both views, with a stereo descriptor in an APP3
// segment: "_JPSJPS_", a 2-byte big-endian length (4), then one byte each:
// the separation, the flags (1 half height, 2 half width, 4 the left view
// first), the layout (1 interleaved, 2 side by side, 3 over and under, 4
// anaglyph) and the media type (0 mono, 1 stereo), as exiftool reads them.
// Without the left-first flag a JPS holds the right view in the left half,
// for crossed eyes.
#include <sys/stat.h>

#include <cstring>

#include "corvane.h"
#include "files/spool.h"
#include "files/stream.h"

namespace {

constexpr int side_by_side_layout = 2;
constexpr int over_under_layout = 3;
constexpr int stereo_media = 1;
constexpr int half_height_flag = 0x01;
constexpr int half_width_flag = 0x02;
constexpr int left_first_flag = 0x04;

// The descriptor's four bytes in the JPEG's segments before its first scan.
bool find_descriptor(pm_stream* s, unsigned char* d) {
  unsigned char marker[4];
  if (!stream_read_exactly(s, marker, 2) || marker[0] != 0xff || marker[1] != 0xd8) return false;
  while (stream_read_exactly(s, marker, 4) && marker[0] == 0xff && marker[1] != 0xda &&
         marker[1] != 0xd9) {
    const size_t length = static_cast<size_t>(marker[2] << 8 | marker[3]);
    if (length < 2) return false;
    unsigned char head[14];
    if (marker[1] == 0xe3 && length >= 2 + sizeof head) {
      if (!stream_read_exactly(s, head, sizeof head)) return false;
      if (std::memcmp(head, "_JPSJPS_", 8) == 0 && (head[8] << 8 | head[9]) >= 4) {
        std::memcpy(d, head + 10, 4);
        return true;
      }
      stream_seek(s, stream_tell(s) + (length - 2 - sizeof head));
      continue;
    }
    stream_seek(s, stream_tell(s) + (length - 2));
  }
  return false;
}

}  // namespace

bool pm_readjpslayout(pm_context* ctx, const char* name, pm_jpslayout* layout) {
  *layout = pm_jpslayout{};
  struct stat info;
  if (spool_find(ctx, name) == nullptr && (::stat(name, &info) != 0 || !S_ISREG(info.st_mode)))
    return false;
  pm_stream* s = nullptr;
  const pm_status before = pm_failurestatus(ctx);
  if (pm_openread(ctx, name, &s) != pm_ok) {
    if (before == pm_ok) pm_clearfailure(ctx);
    return false;
  }
  unsigned char d[4];  // separation, flags, layout, media type
  const bool found = s->seekable && find_descriptor(s, d);
  pm_closestream(s);
  if (!found) return false;
  const int flags = d[1], kind = d[2], media = d[3];
  layout->stereo =
      media == stereo_media && (kind == side_by_side_layout || kind == over_under_layout);
  layout->side_by_side = kind == side_by_side_layout;
  layout->left_first = (flags & left_first_flag) != 0;
  layout->half = (flags & (layout->side_by_side ? half_width_flag : half_height_flag)) != 0;
  return true;
}
