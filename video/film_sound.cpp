// A film's loudness over its first seconds: its sound decoded, its
// channels averaged, and the mean magnitude of each short bin, for two
// films to be lined up by what both heard.
#include <cmath>

#include "film_parts.h"

namespace film_module {

namespace {

// Sample i of channel c of a decoded frame, as a float from -1 to 1.
double sample_at(const AVFrame* frame, int c, int i) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const uint8_t* base = planar ? frame->extended_data[c] : frame->extended_data[0];
  // Planar sound has a buffer for each channel; packed sound interleaves them, so sample 5 of
  // channel 1 in stereo is at 5 * 2 + 1 = 11.
  const int at = planar ? i : i * channels + c;
  // The packed name of a planar format is the same sample type, so one case serves both layouts.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned bytes rest at 128: 0 gives -1 and 255 gives about 0.992.
      return (base[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(base)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32:
      return reinterpret_cast<const int32_t*>(base)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL:
      return reinterpret_cast<const double*>(base)[at];
    default:
      return 0;
  }
}

// Gathers magnitudes into bins whose length need not be a whole number of samples; a last bin left
// unfilled is never written.
struct envelope_builder {
  double bin_samples;  // samples a bin, at the sound's rate
  double sum = 0;
  double filled = 0;
  std::vector<float>* out;

  void add(double magnitude, size_t most_bins) {
    sum += magnitude;
    filled += 1;
    // A decoded frame can run past the last bin wanted, so the limit is checked here as well as in
    // the read loop.
    if (filled >= bin_samples && out->size() < most_bins) {
      out->push_back(static_cast<float>(sum / filled));
      sum = 0;
      // The excess carries over, so bins keep to the film's time: at 110.25 samples a bin, the
      // first closes at 111 and leaves 0.75, the next three take 110 each, and four bins span 441
      // samples.
      filled -= bin_samples;
    }
  }
};

}  // namespace

pm_status sound_envelope(pm_context* ctx, const char* name, double seconds, double bin_seconds,
                         std::vector<float>* envelope) {
  envelope->clear();
  route_library_messages();
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, name, nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0) {
    // A failed open leaves the pointer null, which this call accepts; a failed probe leaves a
    // context to close.
    avformat_close_input(&format);
    return pm_fail(ctx, pm_bad_input, "%s: cannot read the film", name);
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  AVCodecContext* decoder =
      stream >= 0 && codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  // The null test comes first, as the stream index may be negative.
  if (decoder == nullptr ||
      avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(decoder, codec, nullptr) < 0) {
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return pm_fail(ctx, pm_bad_input,
                   "%s: a film without sound that can be decoded, which "
                   "--sync=audio lines the films up by: give --right-start=SECONDS",
                   name);
  }
  // Rounds down: 1 second in bins of 0.3 gives 3.
  const size_t most_bins = static_cast<size_t>(seconds / bin_seconds);
  envelope_builder builder{decoder->sample_rate * bin_seconds, 0, 0, envelope};
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  while (packet != nullptr && frame != nullptr && envelope->size() < most_bins &&
         av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) {
      // A packet may yield no frame or several, so frames are taken until the decoder has none to
      // give.
      while (avcodec_receive_frame(decoder, frame) >= 0) {
        const int channels = std::max(1, frame->ch_layout.nb_channels);
        for (int i = 0; i < frame->nb_samples; ++i) {
          double mean = 0;
          for (int c = 0; c < channels; ++c) mean += sample_at(frame, c, i);
          // Channels are averaged before the magnitude is taken, so opposite ones cancel: 0.5 and
          // -0.5 count as 0.
          builder.add(std::fabs(mean / channels), most_bins);
        }
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return pm_ok;
}

}  // namespace film_module
