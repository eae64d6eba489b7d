// A film's video decoded on a thread of its own into raw PPM frames on a
// channel (a pipe inside the process): 8-bit RGB, converted from the
// decoder's pixels with the matrix and range its colour tags name
// (swscale's bicubic, as the ffmpeg program converts), each frame written
// whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "corvane.h"
#include "film_module.h"
#include "film_parts.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Bytes in flight between the decoder and the run: above a 1080p frame.
constexpr size_t channel_bytes = size_t{8} << 20;

// One decoded frame as a PPM frame on the channel, and its time beside it.
bool send_frame(film_source* f, const AVFrame* frame, std::vector<uint8_t>& rgb) {
  // The RGB buffer, the converter and the receiver's idea of a frame are all sized from the width
  // and height read at opening, so a frame of another size must never get past this point.
  if (frame->width != f->width || frame->height != f->height) {
    f->failure = f->name + ": the film's frames change size (" + std::to_string(f->width) + "x" +
                 std::to_string(f->height) + " to " + std::to_string(frame->width) + "x" +
                 std::to_string(frame->height) + ")";
    return false;
  }
  // Made at the first frame, because the pixel format is taken from the frame itself, then kept
  // for the frames after it.
  if (f->to_rgb == nullptr) {
    f->to_rgb =
        sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(frame->format), f->width,
                       f->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (f->to_rgb == nullptr) {
      f->failure = f->name + ": its pixels cannot be converted to RGB";
      return false;
    }
    const int* matrix = sws_getCoefficients(sws_matrix_of(f->colorspace));
    // A frame not tagged as full range, untagged ones included, is read as limited range, so 8-bit
    // luma 16 to 235 spreads over 0 to 255. The output is full range (the 1 after the second
    // matrix); brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture
    // otherwise unadjusted.
    const int full = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(f->to_rgb, matrix, full, matrix, 1, 0, 1 << 16, 1 << 16);
  }
  // PPM rows have no padding, so the stride is exactly the row: 1920 pixels take 5760 bytes, and
  // 1080 such rows fill the 6220800 bytes of rgb.
  const int stride = 3 * f->width;
  uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  sws_scale(f->to_rgb, frame->data, frame->linesize, 0, f->height, planes, strides);
  const int64_t pts = frame->best_effort_timestamp;
  // The moment this frame stops showing, for comparison with the announced length: pts 90000 and
  // duration 3000 at 1/90000 give 1.033 s. A frame without a timestamp leaves the last value
  // standing.
  if (pts != AV_NOPTS_VALUE)
    f->seconds_decoded = av_q2d(f->time_base) * static_cast<double>(pts + frame->pkt_duration);
  // One entry for each frame, even without a timestamp, or later times would slip onto the wrong
  // frames. It is queued before the pixels are written, so whoever has received the frame finds
  // its time waiting.
  if (f->keeps_times)
    push_frame_time(&f->times, {pts == AV_NOPTS_VALUE ? INT64_MIN : pts, frame->pkt_duration});
  char header[64];
  const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", f->width, f->height);
  if (!pm_writedescriptor(f->pipe, header, static_cast<size_t>(n)) ||
      !pm_writedescriptor(f->pipe, rgb.data(), rgb.size()))
    return false;  // the run stopped reading: it ends, and says why
  // Counted only after header and pixels are both written. A failed write leaves failure empty, so
  // finish_film_source raises no error for it.
  ++f->frames;
  return true;
}

// The thread's body. It fills in the counters and failure without a lock, which works because
// finish_film_source reads them only after joining. Errors are recorded here and raised there.
void* decode(void* context) {
  auto* f = static_cast<film_source*>(context);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> rgb(static_cast<size_t>(f->width) * static_cast<size_t>(f->height) * 3);
  bool going = packet != nullptr && frame != nullptr;
  if (!going) f->failure = "out of memory: cannot decode " + f->name;
  // Takes every frame the decoder has ready, since one packet may give none or several. A decoding
  // error is counted and decoding goes on; false comes only from send_frame and stops the thread.
  const auto drain = [&]() {
    for (;;) {
      const int got = avcodec_receive_frame(f->decoder, frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) {
        ++f->damaged_packets;
        return true;
      }
      const bool sent = send_frame(f, frame, rgb);
      av_frame_unref(frame);
      if (!sent) return false;
    }
  };
  while (going) {
    const int read = av_read_frame(f->format, packet);
    if (read == AVERROR_EOF) break;
    if (read < 0) {
      // A file damaged or cut short: what was decoded is kept.
      f->ended_early = true;
      break;
    }
    if (packet->stream_index == f->stream) {
      if (avcodec_send_packet(f->decoder, packet) < 0) ++f->damaged_packets;
      going = drain();
    }
    av_packet_unref(packet);
  }
  if (going) {
    // The null packet makes the decoder give up the frames it still holds for reordering or
    // threading; without it the film would lose its last ones. A read error also leads here, as it
    // leaves going true.
    avcodec_send_packet(f->decoder, nullptr);
    drain();
  }
  // Reached on every path, failed allocations included: a waiting pop_frame_time is released and
  // the channel's reader sees the end of its input.
  end_frame_times(&f->times);
  pm_closedescriptor(f->pipe);
  f->pipe = -1;
  av_packet_free(&packet);
  av_frame_free(&frame);
  return nullptr;
}

void free_film_source(film_source* f) {
  sws_freeContext(f->to_rgb);
  if (f->decoder != nullptr) avcodec_free_context(&f->decoder);
  if (f->format != nullptr) avformat_close_input(&f->format);
  delete f;
}

// The message must be a string of its own, not a reference to f->name, because f is deleted before
// it is printed.
[[noreturn]] void fail_open(film_source* f, const std::string& why) {
  free_film_source(f);
  pm_errorf("%s", why.c_str());
}

}  // namespace

namespace film_module {

// BT.470BG and SMPTE 170M share the BT.601 coefficients. Untagged video falls to swscale's
// default, which is BT.601 too, whatever the picture's size.
int sws_matrix_of(AVColorSpace colorspace) {
  switch (colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    default:
      return SWS_CS_DEFAULT;
  }
}

std::string av_words(int error) {
  char words[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, words, sizeof words);
  return words;
}

// Opens and checks the film on the caller's thread, so an unusable file fails before any decoding
// starts. The result comes back with its thread already running and is released by
// finish_film_source.
film_source* start_film_source(const char* name, bool keeps_times) {
  // What the libraries have to say, the run says in its own words.
  av_log_set_level(AV_LOG_QUIET);
  auto* f = new film_source;
  f->name = name;
  f->keeps_times = keeps_times;
  int e = avformat_open_input(&f->format, name, nullptr, nullptr);
  if (e < 0) fail_open(f, f->name + ": cannot read the film: " + av_words(e));
  e = avformat_find_stream_info(f->format, nullptr);
  if (e < 0) fail_open(f, f->name + ": cannot read the film's streams: " + av_words(e));
  const AVCodec* codec = nullptr;
  f->stream = av_find_best_stream(f->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (f->stream == AVERROR_STREAM_NOT_FOUND) fail_open(f, f->name + ": a film without video");
  if (f->stream < 0 || codec == nullptr)
    fail_open(f, f->name + ": its video's codec cannot be decoded here");
  AVStream* video = f->format->streams[f->stream];
  // Two views in one HEVC stream (MV-HEVC, as recent phones record) need a
  // decoder that gives both; this one gives the first alone.
  if (video->codecpar->codec_id == AV_CODEC_ID_HEVC && video->codecpar->profile == 6)
    fail_open(f, f->name +
                     ": two views in one HEVC stream (MV-HEVC), which this build's libavcodec "
                     "cannot decode as two: convert it with ffmpeg 7.1 or later");
  f->decoder = avcodec_alloc_context3(codec);
  if (f->decoder == nullptr || avcodec_parameters_to_context(f->decoder, video->codecpar) < 0)
    fail_open(f, "out of memory: cannot decode " + f->name);
  // Zero lets libavcodec choose the number of threads.
  f->decoder->thread_count = 0;
  e = avcodec_open2(f->decoder, codec, nullptr);
  if (e < 0) fail_open(f, f->name + ": cannot open its video decoder: " + av_words(e));
  f->width = f->decoder->width;
  f->height = f->decoder->height;
  if (f->width <= 0 || f->height <= 0) fail_open(f, f->name + ": its video has no size");
  f->time_base = video->time_base;
  f->frame_rate = av_guess_frame_rate(f->format, video, nullptr);
  f->sample_aspect = av_guess_sample_aspect_ratio(f->format, video, nullptr);
  f->primaries = video->codecpar->color_primaries;
  f->transfer = video->codecpar->color_trc;
  f->colorspace = video->codecpar->color_space;
  f->range = video->codecpar->color_range;
  f->announced_frames = video->nb_frames;
  // The duration is in microseconds: 12500000 becomes 12.5 s. An unknown one is negative and fails
  // the test.
  if (f->format->duration > 0)
    f->announced_seconds = static_cast<double>(f->format->duration) / AV_TIME_BASE;
  // A subtitle stream alone sets the flag too.
  for (unsigned i = 0; i < f->format->nb_streams; ++i) {
    const AVMediaType kind = f->format->streams[i]->codecpar->codec_type;
    if (kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_SUBTITLE) f->has_sound = true;
  }
  int fds[2];
  // A frame or so in flight.
  if (!pm_openchannel(channel_bytes, &fds[0], &fds[1]))
    fail_open(f, std::string("cannot make a channel for a film: ") + std::strerror(errno));
  // Must be set before the thread starts, since decode writes to it and closes it. The read end is
  // handed over under the film's own name.
  f->pipe = fds[1];
  pm_provideinput(name, fds[0]);
  const int started = pm_startthread(&f->thread, decode, f);
  if (started != 0)
    fail_open(f, std::string("cannot start a thread for a film: ") + std::strerror(started));
  f->started = true;
  return f;
}

bool film_has_sound(const film_source* f) { return f->has_sound; }

void check_films_agree(const film_source* left, const film_source* right) {
  // Compared as fractions, without rounding: 30000/1001 equals 60000/2002 but not 30/1.
  if (av_cmp_q(left->frame_rate, right->frame_rate) != 0)
    pm_errorf("%s is %d/%d frames a second and %s %d/%d: films of one pair share their rate",
              left->name.c_str(), left->frame_rate.num, left->frame_rate.den, right->name.c_str(),
              right->frame_rate.num, right->frame_rate.den);
}

// Waits for the decoder, reports how it went and frees f, which must not be used afterwards.
void finish_film_source(film_source* f) {
  if (f->started) pthread_join(f->thread, nullptr);
  f->started = false;
  if (!f->failure.empty()) {
    // Copied because freeing f destroys the original before it is printed.
    const std::string failure = f->failure;
    free_film_source(f);
    pm_errorf("%s", failure.c_str());
  }
  // At most one warning is given, the most telling first. The time test allows two frames of
  // slack: at 25 frames a second, a film announced as 10 s counts as short below 9.92 s.
  if (f->announced_frames > 0 && f->frames < f->announced_frames)
    pm_warningf(
        "%s: the film ends at frame %lld of the %lld its header announces: the frames "
        "decoded are kept",
        f->name.c_str(), static_cast<long long>(f->frames),
        static_cast<long long>(f->announced_frames));
  else if (f->ended_early ||
           (f->announced_seconds > 0 && f->frame_rate.num > 0 &&
            f->seconds_decoded < f->announced_seconds - 2 * av_q2d(av_inv_q(f->frame_rate))))
    pm_warningf(
        "%s: the film's data ends early, after frame %lld (%.2f s of the %.2f s its "
        "header announces): the frames decoded are kept",
        f->name.c_str(), static_cast<long long>(f->frames), f->seconds_decoded,
        f->announced_seconds);
  else if (f->damaged_packets > 0)
    pm_warningf("%s: %lld damaged packets of its video could not be decoded", f->name.c_str(),
                static_cast<long long>(f->damaged_packets));
  free_film_source(f);
}

}  // namespace film_module
