// What a film's decoding keeps, for its own thread and for the encoder of
// the film made from it. Private to video/.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "frame_times.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

struct film_source {
  std::string name;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  int stream = -1;
  SwsContext* to_rgb = nullptr;
  int width = 0, height = 0;
  AVRational time_base{0, 1}, frame_rate{0, 1}, sample_aspect{0, 1};
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  int64_t announced_frames = 0;  // what the container says, 0 when it does not
  double announced_seconds = 0;  // the container's duration, 0 when it says none
  double seconds_decoded = 0;    // the end of the last frame decoded
  bool has_sound = false;        // an audio or subtitle stream to copy
  int pipe = -1;                 // the write end of the frames' channel
  pthread_t thread{};
  bool started = false;
  bool keeps_times = false;  // for the film made of it: its frames' times
  frame_times times;
  // What the thread met, read after it ended.
  std::string failure;
  int64_t frames = 0;
  int64_t damaged_packets = 0;
  bool ended_early = false;
};

namespace film_module {

// The swscale matrix for a colour space tag (the library's default for
// none).
int sws_matrix_of(AVColorSpace colorspace);

// An ffmpeg error as words.
std::string av_words(int error);

}  // namespace film_module

using film_module::av_words;
using film_module::sws_matrix_of;
