// Which files are films, as libavformat reads them, and what this module
// can do with them.
#include <cstring>

#include "film_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace film_module {

const char* video_formats() {
  return "films: reads what libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)
         " reads, writes MKV, MP4 and MOV in H.264, HEVC or FFV1; no MV-HEVC (two views in "
         "one stream need ffmpeg 7.1)";
}

bool is_film(const char* name) {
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

}  // namespace film_module
