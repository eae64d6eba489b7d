// Which inputs are films and which outputs should be, and what this build
// can do with them.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "film.h"

#ifdef ANAGLYPH_WITH_VIDEO
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#endif

namespace {

// The first bytes of the pictures the image library reads itself: PNM,
// JPEG, PNG, and a HEIF's ftyp box (a film's ftyp names other brands).
bool starts_as_picture(const unsigned char* b, size_t n) {
  if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return true;
  if (n >= 2 && b[0] == 0xff && b[1] == 0xd8) return true;
  if (n >= 2 && b[0] == 0x89 && b[1] == 'P') return true;
  if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0)
    for (const char* brand : {"heic", "heix", "mif1", "msf1", "heim", "heis", "avif"})
      if (std::memcmp(b + 8, brand, 4) == 0) return true;
  return false;
}

}  // namespace

bool names_a_film(const char* name) {
  const char* dot = std::strrchr(name, '.');
  const char* slash = std::strrchr(name, '/');
  if (dot == nullptr || (slash != nullptr && dot < slash)) return false;
  for (const char* extension : {".mkv", ".mp4", ".m4v", ".mov", ".webm", ".avi"})
    if (strcasecmp(dot, extension) == 0) return true;
  return false;
}

#ifdef ANAGLYPH_WITH_VIDEO

bool video_built_in() { return true; }

const char* video_formats() {
  return "films: reads what libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)
         " reads, writes MKV, MP4 and MOV in H.264, HEVC or FFV1; no MV-HEVC (two views in "
         "one stream need ffmpeg 7.1)";
}

bool is_film(const char* name) {
  // Only a regular file: a pipe's first bytes, once read, are gone.
  struct stat info;
  if (::stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char first[16];
  const ssize_t n = ::read(fd, first, sizeof first);
  ::close(fd);
  if (n <= 0 || starts_as_picture(first, static_cast<size_t>(n))) return false;
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, name, nullptr, nullptr) < 0) return false;
  bool film = false;
  // Still pictures that libavformat reads too are the image library's.
  const char* kind = format->iformat->name;
  if (std::strstr(kind, "image2") == nullptr && std::strstr(kind, "_pipe") == nullptr &&
      avformat_find_stream_info(format, nullptr) >= 0)
    film = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
  avformat_close_input(&format);
  return film;
}

#else

bool video_built_in() { return false; }
const char* video_formats() { return "no films (the ffmpeg libraries were missing)"; }
bool is_film(const char*) { return false; }

#endif
