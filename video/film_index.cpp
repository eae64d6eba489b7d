// A film's frames counted and its keyframes found, from its packets alone
// (no decoding): the frames in presentation order, as a segment's first
// frame is numbered, and the place a decoder must start from to show it.
#include <algorithm>

#include "film_parts.h"

namespace film_module {

bool index_frames(AVFormatContext* format, int stream, std::vector<int64_t>* times,
                  std::vector<int64_t>* key_times) {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return false;
  times->clear();
  key_times->clear();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (t != AV_NOPTS_VALUE) {
        times->push_back(t);
        if ((packet->flags & AV_PKT_FLAG_KEY) != 0) key_times->push_back(t);
      }
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  std::sort(times->begin(), times->end());
  std::sort(key_times->begin(), key_times->end());
  // Back to the first frame, for the decoder: by its time, as a part is
  // found (MP4's reader takes a seek to INT64_MIN to its last keyframe).
  const int64_t first = times->empty() ? 0 : times->front();
  return avformat_seek_file(format, stream, INT64_MIN, first, first, 0) >= 0;
}

std::vector<int64_t> keyframe_numbers(const std::vector<int64_t>& times,
                                      const std::vector<int64_t>& key_times) {
  std::vector<int64_t> numbers;
  for (int64_t t : key_times) {
    const auto at = std::lower_bound(times.begin(), times.end(), t);
    if (at != times.end() && *at == t) numbers.push_back(at - times.begin());
  }
  return numbers;
}

}  // namespace film_module
