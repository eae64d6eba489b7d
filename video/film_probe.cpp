// Which files are films, as libavformat reads them, why one is not, and
// what this module can do with them.
#include <cstring>
#include <string>

#include "film_module.h"
#include "film_parts.h"

namespace film_module {

const char* video_formats() {
  return "films: reads what libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)
         " reads, writes MKV, MP4 and MOV in H.264, HEVC or FFV1; no MV-HEVC (two views in "
         "one stream need ffmpeg 7.1)";
}

namespace {

// Still pictures that libavformat reads too are the image library's.
bool reads_as_pictures(const AVFormatContext* format) {
  const char* kind = format->iformat->name;
  return std::strstr(kind, "image2") != nullptr || std::strstr(kind, "_pipe") != nullptr;
}

}  // namespace

// A video stream whose size the container's header gives (Matroska, MP4
// and MOV do): a film, known without decoding a frame.
bool header_names_video(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id != AV_CODEC_ID_NONE && p->width > 0 &&
        p->height > 0 && (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      return true;
  }
  return false;
}

bool is_film(const char* name) {
  route_library_messages();
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, name, nullptr, nullptr) < 0) return false;
  bool film = false;
  if (!reads_as_pictures(format))
    film = header_names_video(format) ||
           (avformat_find_stream_info(format, nullptr) >= 0 &&
            av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0);
  avformat_close_input(&format);
  return film;
}

void why_not_a_film(const char* name, std::string* why) {
  route_library_messages();
  AVFormatContext* format = nullptr;
  const int opened = avformat_open_input(&format, name, nullptr, nullptr);
  if (opened < 0) {
    *why =
        std::string(name) + ": neither a picture nor a film that can be read: " + av_words(opened);
    return;
  }
  if (reads_as_pictures(format) || avformat_find_stream_info(format, nullptr) < 0)
    *why = std::string(name) + ": neither a picture nor a film that can be read";
  else if (av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) < 0)
    *why = std::string(name) + ": a film without video";
  else
    *why = std::string(name) + ": a film whose video cannot be read";
  avformat_close_input(&format);
}

}  // namespace film_module
