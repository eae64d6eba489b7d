// JPS files: a JPEG holding both views, with a stereo descriptor in an APP3
// segment ("_JPSJPS_", a 2-byte length, then four bytes, big-endian: the
// separation, the layout (1 interleaved, 2 side by side, 3 over and
// under, 4 anaglyph), the flags (1 half height, 2 half width, 4 the left
// view first) and the media type (0 mono, 1 stereo). Without the left-
// first flag a JPS holds the right view in the left half, for crossed eyes.
#include <sys/stat.h>

#include <cstring>

#include "corvane.h"
#include "files/spool.h"
#include "files/stream.h"

bool pm_readjpslayout(const char* name, pm_jpslayout* layout) {
  *layout = pm_jpslayout{};
  struct stat info;
  if (spool_find(name) == nullptr && (::stat(name, &info) != 0 || !S_ISREG(info.st_mode)))
    return false;
  pm_stream* s = pm_openr(name);
  unsigned char marker[4];
  bool found = false;
  if (s->seekable && stream_read_exactly(s, marker, 2) && marker[0] == 0xff && marker[1] == 0xd8) {
    // The JPEG's segments up to its first scan.
    while (stream_read_exactly(s, marker, 4) && marker[0] == 0xff && marker[1] != 0xda &&
           marker[1] != 0xd9) {
      const size_t length = static_cast<size_t>(marker[2] << 8 | marker[3]);
      if (length < 2) break;
      if (marker[1] == 0xe3 && length >= 2 + 8 + 2 + 4) {
        unsigned char d[14];
        if (!stream_read_exactly(s, d, sizeof d)) break;
        if (std::memcmp(d, "_JPSJPS_", 8) == 0 && (d[8] << 8 | d[9]) >= 4) {
          const int kind = d[11], flags = d[12], media = d[13];
          layout->stereo = media == 1 && (kind == 2 || kind == 3);
          layout->side_by_side = kind == 2;
          layout->left_first = (flags & 0x04) != 0;
          layout->half = (flags & (kind == 2 ? 0x02 : 0x01)) != 0;
          found = true;
          break;
        }
        stream_seek(s, stream_tell(s) + (length - 2 - sizeof d));
        continue;
      }
      stream_seek(s, stream_tell(s) + (length - 2));
    }
  }
  pm_close(s);
  return found;
}
