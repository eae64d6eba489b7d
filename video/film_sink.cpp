// The anaglyph's frames, written by the run into a few slots through a row
// sink, encoded and muxed into a film on a thread of its own: the source's
// time base, timestamps (frame for frame, so a variable rate is kept, made
// to rise where the source's do not), rate, aspect, colour tags and stereo
// signalling, the pixels converted to YUV with the matrix those tags name;
// the sound and subtitle streams of the sound film copied packet for
// packet, interleaved as they come due. The file is the output's temporary
// file, written and seeked here; the run puts it in place once all went
// well. The same command makes the same bytes: the encoder's threads are
// the settings', and the muxer writes no random or dated fields.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvane.h"
#include "film_module.h"
#include "film_parts.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/stereo3d.h>
}

// Frames the run may write ahead of the encoder.
constexpr int frames_to_encode = 2;

// What an encoder holds of its own, for its look-ahead, reference and
// threads' frames: bytes per pixel of the frame, and a part of fixed size
// (tables, thread stacks), each with more for every thread. Measured as the
// peak of whole runs of 120 frames (the look-ahead full) on 1 and 4
// megapixel frames, less the same runs' decoding alone (libx264 164,
// libx265 3.5 and FFV1 of FFmpeg 5.1), rounded up. Counted before a frame
// is encoded, so a film too large for --memory-limit is refused at once.
struct encoder_memory {
  int bytes_per_pixel;
  int more_per_thread;
  int fixed_mib;
  int fixed_mib_per_thread;
};
constexpr encoder_memory encoder_memory_of[] = {
    {152, 11, 34, 4},  // h264
    {164, 12, 68, 3},  // hevc
    {162, 0, 4, 0},    // ffv1
};

// The encoder's threads: the run's, or 12. x264's frame threads wait on
// each other's rows, and 12 keep the cores busier than 8 on small machines
// and large alike: a 1080p film on 2 cores took 3.35 s with 8, 3.24 with
// 12, 3.25 with 16; on 15 cores 1.08, 0.95 and 0.97; a 4K one on 15 cores
// 5.1 and 3.9 (on 2, 9.3 and 8.9); for 4 more threads' memory.
int encoder_threads(const film_settings& settings) {
  constexpr int default_threads = 12;
  return settings.threads > 0 ? settings.threads : default_threads;
}

uint64_t encoder_bytes(const film_settings& settings, uint64_t pixels) {
  const encoder_memory& m = encoder_memory_of[static_cast<int>(settings.codec)];
  const auto threads = static_cast<uint64_t>(encoder_threads(settings));
  const uint64_t fixed_mib =
      static_cast<uint64_t>(m.fixed_mib) + static_cast<uint64_t>(m.fixed_mib_per_thread) * threads;
  return pixels * (static_cast<uint64_t>(m.bytes_per_pixel) +
                   static_cast<uint64_t>(m.more_per_thread) * threads) +
         (fixed_mib << 20);
}

struct film_sink {
  pm_context* context = nullptr;
  std::string name;
  int file = -1;
  film_source* source = nullptr;
  const film_source* sound = nullptr;
  film_settings settings;
  const AVOutputFormat* container = nullptr;
  const AVCodec* codec = nullptr;
  pthread_t thread{};
  bool started = false;

  // The frames: slots the run writes and the encoder takes, in order.
  std::mutex lock;
  std::condition_variable changed;
  int width = 0, height = 0;
  std::vector<std::unique_ptr<uint8_t[]>> slots;  // uncleared: each written whole first
  std::vector<int> free_slots;
  std::deque<int> to_encode;
  bool ended = false;     // the run wrote its last frame
  bool stopping = false;  // abandoned: the encoder stops at once
  int writing = -1;       // the slot the run writes into
  int rows_written = 0;
  uint64_t memory_taken = 0;
  std::string failure;  // the encoder's; the run stops when it sees one
  film_module::log_target log;
};

namespace {

// Called by libavformat to empty its buffer. One write may take only part of the bytes, so it
// loops until all are down, and returns either the full size or a negative AVERROR.
int write_file(void* opaque, uint8_t* data, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing counts as a failure too, or the loop could spin forever; EIO stands in
    // where errno says nothing.
    if (n <= 0) return AVERROR(errno != 0 ? errno : EIO);
    done += static_cast<int>(n);
  }
  return size;
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE asks for the file's length and must leave the position alone. AVSEEK_FORCE below
  // is only a hint mixed into whence, which lseek would not know.
  if (whence == AVSEEK_SIZE) {
    struct stat info;
    return ::fstat(fd, &info) == 0 ? info.st_size : -1;
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

const char* encoder_name(film_codec codec) {
  switch (codec) {
    case film_codec::hevc:
      return "libx265";
    case film_codec::ffv1:
      return "ffv1";
    default:
      return "libx264";
  }
}

// The sound film's audio and subtitle streams, copied into the output.
struct sound_copy {
  AVFormatContext* input = nullptr;
  std::vector<int> to;  // the output stream of each input stream, -1 for none
  AVPacket* waiting = nullptr;
  bool pending = false;  // waiting holds a packet not yet written
  bool ended = false;
  // Each output stream's last decoding time, and how many packets came
  // with one that went back (a damaged film's), moved on as ffmpeg does.
  std::vector<int64_t> last_dts;
  int64_t retimed = 0;
  // The part's end where the waiting packet ran past it and was cut there,
  // in its own ticks moved as it is (AV_NOPTS_VALUE: not cut).
  int64_t cut_end = AV_NOPTS_VALUE;
};

struct encoding {
  film_sink* sink;
  // Each frame's duration by its timestamp, for its packet: an encoder
  // gives packets none of their own.
  std::map<int64_t, int64_t> durations;
  AVFormatContext* out = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* video = nullptr;
  SwsContext* to_yuv = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* rgb = nullptr;  // the run's frame, lent to the conversion
  AVPacket* packet = nullptr;
  sound_copy sound;
  int fd = -1;
  int64_t last_pts = INT64_MIN;  // of the frames sent: each after the one before
};

bool fail(encoding* e, const std::string& why) {
  std::lock_guard<std::mutex> held(e->sink->lock);
  if (e->sink->failure.empty()) e->sink->failure = why;
  return false;
}

// A muxer takes no packet whose decoding time is not after the last one's
// of its stream: one that goes back is given the next tick, its
// presentation time kept at or after it (what ffmpeg does when it copies).
void keep_dts_rising(sound_copy* s, int target, AVPacket* packet) {
  if (s->last_dts.size() <= static_cast<size_t>(target))
    s->last_dts.resize(static_cast<size_t>(target) + 1, AV_NOPTS_VALUE);
  int64_t& last = s->last_dts[static_cast<size_t>(target)];
  if (packet->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE && packet->dts <= last) {
    packet->dts = last + 1;
    if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts) packet->pts = packet->dts;
    ++s->retimed;
  }
  if (packet->dts != AV_NOPTS_VALUE) last = packet->dts;
}

// Where a packet of the sound film stands against the part of it the film
// shows: in it, before it, past it, or so far past it that no more will
// come (the streams are interleaved by time, within a second).
enum class sound_place { in, before, past, done };

// The waiting packet placed against the film's part of the sound film
// (its own time from sound_from_seconds to sound_until_seconds), and moved
// to start with it. A packet that starts before is left out, a subtitle
// still shown then is shown from then on; one that runs past the end is
// counted to end there (its data the same), so the part is as long as its
// pictures and a next part's sound follows it with no gap.
sound_place placed_in_the_part(encoding* e, sound_copy* s) {
  const film_settings& settings = e->sink->settings;
  AVPacket* p = s->waiting;
  const AVStream* from = s->input->streams[p->stream_index];
  const double tick = av_q2d(from->time_base);
  const int64_t at = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  const bool moved = settings.sound_from_seconds > 0;
  const int64_t shift = moved ? std::llround(settings.sound_from_seconds / tick) : 0;
  s->cut_end = AV_NOPTS_VALUE;
  if (settings.sound_until_seconds >= 0 && at != AV_NOPTS_VALUE) {
    const int64_t until = std::llround(settings.sound_until_seconds / tick);
    if (at >= until)
      return tick * static_cast<double>(at - until) > 1 ? sound_place::done : sound_place::past;
    if (p->duration > 0 && at + p->duration > until) {
      p->duration = until - at;
      s->cut_end = until - shift;
    }
  }
  if (!moved) return sound_place::in;
  if (at != AV_NOPTS_VALUE && at < shift) {
    const bool still_shown = from->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
                             p->duration > 0 && at + p->duration > shift;
    if (!still_shown) return sound_place::before;
    p->duration -= shift - at;
    p->pts = p->dts = shift;
  }
  if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
  if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
  return sound_place::in;
}

// A packet cut at the part's end, counted again in the output's time base
// (Matroska's milliseconds): its start and duration, each rounded there,
// could end past the part's pictures, and a join would then leave that
// much between parts. One that starts within the part's last tick and is
// rounded onto its end is set a tick back (the muxer would give a packet
// of no duration its codec's whole frame).
void end_with_the_part(const sound_copy& s, AVRational in, AVRational out, AVPacket* p) {
  if (s.cut_end == AV_NOPTS_VALUE || p->pts == AV_NOPTS_VALUE) return;
  const int64_t end = av_rescale_q(s.cut_end, in, out);
  if ((p->duration > 0 && p->pts + p->duration <= end) || end <= 0) return;
  if (p->pts >= end) {
    p->pts = end - 1;
    if (p->dts != AV_NOPTS_VALUE && p->dts > p->pts) p->dts = p->pts;
  }
  p->duration = end - p->pts;
}

// Copies the sound film's packets that come due by seconds (all of them
// when seconds is negative).
bool copy_sound_until(encoding* e, double seconds) {
  sound_copy& s = e->sound;
  while (s.input != nullptr && !s.ended) {
    if (!s.pending) {
      if (av_read_frame(s.input, s.waiting) < 0) {
        s.ended = true;
        break;
      }
      if (s.to[static_cast<size_t>(s.waiting->stream_index)] < 0) {
        av_packet_unref(s.waiting);
        continue;
      }
      // Lined-up films and parts: the sound of the frames shown alone,
      // moved to start with them (once, as the packet is read).
      const sound_place place = placed_in_the_part(e, &s);
      if (place == sound_place::done) s.ended = true;
      if (place != sound_place::in) {
        av_packet_unref(s.waiting);
        continue;
      }
      s.pending = true;
    }
    const AVStream* from = s.input->streams[s.waiting->stream_index];
    const int64_t when = s.waiting->dts != AV_NOPTS_VALUE ? s.waiting->dts : s.waiting->pts;
    if (seconds >= 0 && when != AV_NOPTS_VALUE && av_q2d(from->time_base) * when > seconds) break;
    const int target = s.to[static_cast<size_t>(s.waiting->stream_index)];
    av_packet_rescale_ts(s.waiting, from->time_base, e->out->streams[target]->time_base);
    end_with_the_part(s, from->time_base, e->out->streams[target]->time_base, s.waiting);
    keep_dts_rising(&s, target, s.waiting);
    s.waiting->stream_index = target;
    s.waiting->pos = -1;
    const int written = av_interleaved_write_frame(e->out, s.waiting);
    av_packet_unref(s.waiting);
    s.pending = false;
    if (written < 0)
      return fail(e, e->sink->name + ": cannot write its sound: " + av_words(written));
  }
  return true;
}

bool write_packets(encoding* e) {
  for (;;) {
    const int got = avcodec_receive_packet(e->encoder, e->packet);
    // EAGAIN means that the encoder wants another frame, and EOF that it has been flushed; both
    // are the normal way out.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return fail(e, e->sink->name + ": the encoder failed: " + av_words(got));
    // The lookup and the erase must come before the rescaling, as the map's keys are in the
    // encoder's time base. Erasing keeps the map down to the frames still inside the encoder.
    if (e->packet->duration == 0) {
      const auto d = e->durations.find(e->packet->pts);
      if (d != e->durations.end()) e->packet->duration = d->second;
    }
    e->durations.erase(e->packet->pts);
    av_packet_rescale_ts(e->packet, e->encoder->time_base, e->video->time_base);
    e->packet->stream_index = e->video->index;
    const int64_t when = e->packet->dts != AV_NOPTS_VALUE ? e->packet->dts : e->packet->pts;
    // Sound is kept up to a second ahead of the picture: before a video packet at 3 s, the sound
    // due by 4 s is written. The interleaving muxer then need not hold back much video while it
    // waits for sound.
    if (when != AV_NOPTS_VALUE && !copy_sound_until(e, av_q2d(e->video->time_base) * when + 1))
      return false;
    const int written = av_interleaved_write_frame(e->out, e->packet);
    if (written < 0)
      return fail(e, e->sink->name + ": cannot write the film: " + av_words(written));
  }
}

// A subtitle shown at a part's start is found within this many seconds
// before it.
constexpr double subtitle_reach_seconds = 10;

// The sound film read from a little before the film's part, not from its
// start: a part late in a long film would read all that comes before. A
// film that cannot be set there is read from its start.
void skip_to_the_part(encoding* e, sound_copy* s) {
  double from = e->sink->settings.sound_from_seconds;
  if (from <= 0) return;
  for (unsigned i = 0; i < s->input->nb_streams; ++i)
    if (s->to[i] >= 0 && s->input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      from -= subtitle_reach_seconds;
      break;
    }
  if (from <= 0) return;
  const int64_t at = static_cast<int64_t>(from * AV_TIME_BASE);
  avformat_seek_file(s->input, -1, INT64_MIN, at, at, 0);
}

bool open_sound(encoding* e) {
  const film_source* from = e->sink->sound;
  if (from == nullptr || !from->has_sound) return true;
  sound_copy& s = e->sound;
  s.input = avformat_alloc_context();
  if (s.input == nullptr) return fail(e, "out of memory: cannot copy the sound of " + from->name);
  s.input->opaque = &e->sink->log;
  if (avformat_open_input(&s.input, from->name.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(s.input, nullptr) < 0)
    return fail(e, from->name + ": cannot read its sound");
  s.to.assign(s.input->nb_streams, -1);
  for (unsigned i = 0; i < s.input->nb_streams; ++i) {
    const AVStream* in = s.input->streams[i];
    const AVMediaType kind = in->codecpar->codec_type;
    if (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_SUBTITLE) continue;
    if (avformat_query_codec(e->out->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      pm_warn(e->sink->context, "%s: its %s stream %u (%s) cannot go into %s, and is left out",
              from->name.c_str(), kind == AVMEDIA_TYPE_AUDIO ? "sound" : "subtitle", i,
              avcodec_get_name(in->codecpar->codec_id), e->sink->name.c_str());
      continue;
    }
    AVStream* out = avformat_new_stream(e->out, nullptr);
    if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
      return fail(e, "out of memory: cannot copy the sound of " + from->name);
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    av_dict_copy(&out->metadata, in->metadata, 0);
    s.to[i] = out->index;
  }
  s.waiting = av_packet_alloc();
  if (s.waiting == nullptr) return fail(e, "out of memory: cannot copy the sound");
  skip_to_the_part(e, &s);
  return true;
}

// The x264 options a film's stereo signal asks for: its frame-packing SEI.
// x264 writes it with the left view first, always: a film of the right
// view first goes without, rather than with a signal that swaps the eyes.
std::string x264_params(const film_settings& settings) {
  if (settings.right_first) return "";
  switch (settings.stereo) {
    case film_stereo::side_by_side:
      return "frame-packing=3";
    case film_stereo::top_bottom:
      return "frame-packing=4";
    default:
      return "";
  }
}

// Matroska's StereoMode and MP4's st3d, as the muxers take them.
bool add_stereo_signal(encoding* e) {
  const film_settings& settings = e->sink->settings;
  if (settings.stereo == film_stereo::none) return true;
  // MP4's st3d box has no word for the right view first (Matroska has).
  if (settings.right_first && std::strcmp(e->sink->container->name, "matroska") != 0) return true;
  const size_t size = sizeof(AVStereo3D);
  AVStereo3D* stereo = av_stereo3d_alloc();
  if (stereo == nullptr) return fail(e, "out of memory: cannot write " + e->sink->name);
  stereo->type =
      settings.stereo == film_stereo::side_by_side ? AV_STEREO3D_SIDEBYSIDE : AV_STEREO3D_TOPBOTTOM;
  stereo->flags = settings.right_first ? AV_STEREO3D_FLAG_INVERT : 0;
  if (av_stream_add_side_data(e->video, AV_PKT_DATA_STEREO3D, reinterpret_cast<uint8_t*>(stereo),
                              size) < 0) {
    av_free(stereo);
    return fail(e, "out of memory: cannot write " + e->sink->name);
  }
  return true;
}

bool open_encoder(encoding* e, int width, int height) {
  film_sink* k = e->sink;
  const film_source* src = k->source;
  e->encoder = avcodec_alloc_context3(k->codec);
  if (e->encoder == nullptr) return fail(e, "out of memory: cannot encode " + k->name);
  AVCodecContext* c = e->encoder;
  c->opaque = &k->log;
  const bool half_chroma = k->settings.pixels == film_pixels::yuv420p;
  // 4:2:0 halves the chroma both ways: an odd column or row is left out.
  c->width = half_chroma ? width & ~1 : width;
  c->height = half_chroma ? height & ~1 : height;
  c->pix_fmt = half_chroma ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
  c->time_base = src->time_base;
  c->framerate = src->frame_rate;
  c->sample_aspect_ratio = src->sample_aspect;
  c->color_primaries = src->primaries;
  c->color_trc = src->transfer;
  c->colorspace = src->colorspace;
  c->color_range = src->range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // The settings' threads, never the machine's cores: the same bytes
  // wherever the same command runs.
  c->thread_count = encoder_threads(k->settings);
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (e->out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (k->settings.codec != film_codec::ffv1) {
    const std::string crf = std::to_string(k->settings.crf);
    av_opt_set(c->priv_data, "crf", crf.c_str(), 0);
    if (k->settings.codec == film_codec::hevc)
      av_opt_set(c->priv_data, "x265-params", "log-level=error", 0);
    const std::string params = x264_params(k->settings);
    if (k->settings.codec == film_codec::h264 && !params.empty())
      av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
  }
  const int opened = avcodec_open2(c, k->codec, nullptr);
  if (opened < 0) return fail(e, k->name + ": cannot open its encoder: " + av_words(opened));
  return true;
}

// The output, its encoder and its streams, once the first frame's size is
// known.
bool open_output(encoding* e, int width, int height) {
  film_sink* k = e->sink;
  const film_source* src = k->source;
  if (avformat_alloc_output_context2(&e->out, k->container, nullptr, k->name.c_str()) < 0)
    return fail(e, k->name + ": no film container is known by its name");
  e->out->opaque = &k->log;
  // No random segment ID, no date, no version: the same film every time.
  e->out->flags |= AVFMT_FLAG_BITEXACT;
  unsigned char* buffer = static_cast<unsigned char*>(av_malloc(1 << 16));
  e->fd = k->file;
  e->out->pb = avio_alloc_context(buffer, 1 << 16, 1, &e->fd, nullptr, write_file, seek_file);
  if (e->out->pb == nullptr) return fail(e, "out of memory: cannot write " + k->name);
  e->out->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (!open_encoder(e, width, height)) return false;
  AVCodecContext* c = e->encoder;
  e->video = avformat_new_stream(e->out, nullptr);
  if (e->video == nullptr || avcodec_parameters_from_context(e->video->codecpar, c) < 0)
    return fail(e, "out of memory: cannot write " + k->name);
  e->video->time_base = c->time_base;
  e->video->avg_frame_rate = src->frame_rate;
  e->video->sample_aspect_ratio = src->sample_aspect;
  if (!add_stereo_signal(e) || !open_sound(e)) return false;
  AVDictionary* options = nullptr;
  // MP4 and MOV write the st3d box of a stereo film only when asked.
  if (k->settings.stereo != film_stereo::none) av_dict_set(&options, "strict", "unofficial", 0);
  const int begun = avformat_write_header(e->out, &options);
  av_dict_free(&options);
  if (begun < 0) return fail(e, k->name + ": cannot begin the film: " + av_words(begun));
  e->to_yuv = new_converter(c->width, c->height, AV_PIX_FMT_RGB24, c->pix_fmt,
                            k->settings.conversion_threads);
  if (e->to_yuv == nullptr) return fail(e, k->name + ": its pixels cannot be converted");
  const int* matrix = sws_getCoefficients(sws_matrix_of(src->colorspace));
  sws_setColorspaceDetails(e->to_yuv, matrix, 1, matrix, c->color_range == AVCOL_RANGE_JPEG, 0,
                           1 << 16, 1 << 16);
  e->frame = av_frame_alloc();
  e->rgb = av_frame_alloc();
  e->packet = av_packet_alloc();
  if (e->frame == nullptr || e->rgb == nullptr || e->packet == nullptr)
    return fail(e, "out of memory");
  e->frame->format = c->pix_fmt;
  e->frame->width = c->width;
  e->frame->height = c->height;
  if (av_frame_get_buffer(e->frame, 0) < 0) return fail(e, "out of memory");
  return true;
}

// The next frame the run wrote, waiting for it; false at the run's end.
bool take_frame(film_sink* k, int* slot) {
  std::unique_lock<std::mutex> held(k->lock);
  k->changed.wait(held, [&] { return k->stopping || k->ended || !k->to_encode.empty(); });
  if (k->stopping || k->to_encode.empty()) return false;
  *slot = k->to_encode.front();
  k->to_encode.pop_front();
  return true;
}

void give_back_frame(film_sink* k, int slot) {
  {
    std::lock_guard<std::mutex> held(k->lock);
    k->free_slots.push_back(slot);
  }
  k->changed.notify_all();
}

// The frame's time: the source's, made to rise where it does not (one bad
// timestamp would otherwise refuse the whole film), or counted from the
// rate where the source has none.
void time_frame(encoding* e, int64_t frames) {
  film_source* src = e->sink->source;
  frame_time t{INT64_MIN, 0};
  pop_frame_time(&src->times, &t);
  int64_t pts = t.pts != INT64_MIN
                    ? t.pts
                    : av_rescale_q(frames, av_inv_q(src->frame_rate), e->encoder->time_base);
  if (e->last_pts != INT64_MIN && pts <= e->last_pts) pts = e->last_pts + 1;
  e->last_pts = pts;
  e->frame->pts = pts;
  e->frame->pkt_duration = t.duration;
  if (t.duration > 0) e->durations[pts] = t.duration;
}

bool encode_frame(encoding* e, uint8_t* rgb, int width, int64_t frames) {
  if (av_frame_make_writable(e->frame) < 0) return fail(e, "out of memory");
  if (!lend_packed_pixels(e->rgb, rgb, 3 * width, e->encoder->width, e->encoder->height,
                          AV_PIX_FMT_RGB24))
    return fail(e, "out of memory");
  const bool converted = convert_frame(e->to_yuv, e->rgb, e->frame);
  av_frame_unref(e->rgb);
  if (!converted) return fail(e, e->sink->name + ": its pixels cannot be converted");
  time_frame(e, frames);
  const int sent = avcodec_send_frame(e->encoder, e->frame);
  if (sent < 0) return fail(e, e->sink->name + ": the encoder took no frame: " + av_words(sent));
  return write_packets(e);
}

bool encode_frames(encoding* e) {
  film_sink* k = e->sink;
  int64_t frames = 0;
  int slot = -1;
  while (take_frame(k, &slot)) {
    if (frames == 0 && !open_output(e, k->width, k->height)) {
      give_back_frame(k, slot);
      return false;
    }
    const bool encoded =
        encode_frame(e, k->slots[static_cast<size_t>(slot)].get(), k->width, frames);
    give_back_frame(k, slot);
    if (!encoded) return false;
    ++frames;
    if (k->settings.progress != nullptr)
      k->settings.progress(k->settings.progress_user, frames, k->source->announced_frames, false);
  }
  if (k->settings.progress != nullptr)
    k->settings.progress(k->settings.progress_user, frames, k->source->announced_frames, true);
  if (k->stopping) return false;
  if (frames == 0) return fail(e, k->name + ": no frame to write");
  avcodec_send_frame(e->encoder, nullptr);
  if (!write_packets(e) || !copy_sound_until(e, -1)) return false;
  const int ended = av_write_trailer(e->out);
  if (ended < 0) return fail(e, k->name + ": cannot end the film: " + av_words(ended));
  avio_flush(e->out->pb);
  if (e->out->pb->error < 0) return fail(e, k->name + ": cannot write the film");
  return true;
}

void free_encoding(encoding* e) {
  if (e->sound.input != nullptr) avformat_close_input(&e->sound.input);
  av_packet_free(&e->sound.waiting);
  av_packet_free(&e->packet);
  av_frame_free(&e->frame);
  av_frame_free(&e->rgb);
  sws_freeContext(e->to_yuv);
  avcodec_free_context(&e->encoder);
  if (e->out != nullptr) {
    if (e->out->pb != nullptr) {
      av_freep(&e->out->pb->buffer);
      avio_context_free(&e->out->pb);
    }
    avformat_free_context(e->out);
  }
}

void* encode(void* context) {
  auto* k = static_cast<film_sink*>(context);
  encoding e;
  e.sink = k;
  if (!encode_frames(&e)) {
    // The run may still write frames: they are taken and dropped, so that
    // it ends, and sees the failure as it writes.
    std::unique_lock<std::mutex> held(k->lock);
    for (;;) {
      for (int slot : k->to_encode) k->free_slots.push_back(slot);
      k->to_encode.clear();
      k->changed.notify_all();
      if (k->stopping || k->ended) break;
      k->changed.wait(held, [&] { return k->stopping || k->ended || !k->to_encode.empty(); });
    }
  } else if (e.sound.retimed > 0) {
    pm_warn(k->context,
            "%s: %lld of its sound's packets came with times that went back (a damaged film): "
            "each was given the next tick",
            e.sound.input != nullptr ? e.sound.input->url : k->name.c_str(),
            static_cast<long long>(e.sound.retimed));
  }
  free_encoding(&e);
  return nullptr;
}

// The row sink's side, on the run's thread: each frame's rows into a free
// slot, the slot handed to the encoder with its last row.
bool sink_begin_frame(void* state, int width, int height, char* why, size_t size) {
  auto* k = static_cast<film_sink*>(state);
  std::unique_lock<std::mutex> held(k->lock);
  if (k->width == 0 && k->slots.empty()) {
    // The first frame: the slots and the encoder's own frames, counted in
    // the context's memory.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t bytes = 3 * pixels;
    const uint64_t taken = bytes * frames_to_encode + encoder_bytes(k->settings, pixels);
    const std::string what = k->name + ": a film of " + std::to_string(width) + "x" +
                             std::to_string(height) + " frames to encode";
    if (pm_takememory(k->context, taken, what.c_str()) != pm_ok) {
      std::snprintf(why, size, "%s", pm_failure(k->context));
      return false;
    }
    k->memory_taken = taken;
    k->width = width;
    k->height = height;
    k->slots.resize(frames_to_encode);
    for (int i = 0; i < frames_to_encode; ++i) {
      k->slots[static_cast<size_t>(i)] = std::make_unique_for_overwrite<uint8_t[]>(bytes);
      k->free_slots.push_back(i);
    }
  }
  if (width != k->width || height != k->height) {
    std::snprintf(why, size, "%s: its frames change size, which a film's cannot", k->name.c_str());
    return false;
  }
  k->changed.wait(held, [&] { return !k->failure.empty() || !k->free_slots.empty(); });
  if (!k->failure.empty()) {
    std::snprintf(why, size, "%s", k->failure.c_str());
    return false;
  }
  k->writing = k->free_slots.back();
  k->free_slots.pop_back();
  k->rows_written = 0;
  return true;
}

bool sink_write_row(void* state, const unsigned char* row, char* why, size_t size) {
  auto* k = static_cast<film_sink*>(state);
  const size_t bytes = 3 * static_cast<size_t>(k->width);
  std::memcpy(k->slots[static_cast<size_t>(k->writing)].get() +
                  bytes * static_cast<size_t>(k->rows_written),
              row, bytes);
  if (++k->rows_written < k->height) return true;
  {
    std::lock_guard<std::mutex> held(k->lock);
    if (!k->failure.empty()) {
      std::snprintf(why, size, "%s", k->failure.c_str());
      k->free_slots.push_back(k->writing);
      return false;
    }
    k->to_encode.push_back(k->writing);
    k->writing = -1;
  }
  k->changed.notify_all();
  return true;
}

bool sink_end(void* state, char*, size_t) {
  auto* k = static_cast<film_sink*>(state);
  {
    std::lock_guard<std::mutex> held(k->lock);
    k->ended = true;
  }
  k->changed.notify_all();
  return true;
}

constexpr pm_rowsink film_frames = {sink_begin_frame, sink_write_row, sink_end};

void free_sink(film_sink* k) {
  if (k->memory_taken > 0) pm_givebackmemory(k->context, k->memory_taken);
  delete k;
}

}  // namespace

namespace film_module {

pm_status open_film_sink(pm_context* ctx, pm_stream* file, const char* name, film_source* source,
                         const film_source* sound, const film_settings& settings, film_sink** sink,
                         pm_stream** frames) {
  *sink = nullptr;
  *frames = nullptr;
  route_library_messages();
  const AVOutputFormat* container = av_guess_format(nullptr, name, nullptr);
  if (container == nullptr)
    return pm_fail(ctx, pm_misuse, "%s: no film container is known by its name", name);
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name(settings.codec));
  if (codec == nullptr)
    return pm_fail(ctx, pm_unsupported, "this build's libavcodec has no %s encoder",
                   encoder_name(settings.codec));
  // Asked before any frame is decoded: a container that cannot hold the codec.
  if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) != 1)
    return pm_fail(ctx, pm_misuse,
                   "%s: the %s container cannot hold %s video: give another --codec, or -o "
                   "NAME.mkv",
                   name, container->name, avcodec_get_name(codec->id));
  auto* k = new (std::nothrow) film_sink;
  if (k == nullptr) return pm_fail(ctx, pm_no_memory, "out of memory: cannot write %s", name);
  k->context = ctx;
  k->name = name;
  k->file = pm_descriptor(file);
  k->source = source;
  k->sound = sound;
  k->settings = settings;
  k->container = container;
  k->codec = codec;
  k->log = {ctx, k->name.c_str(), nullptr};
  const pm_status opened = pm_openrowsink(ctx, name, &film_frames, k, frames);
  if (opened != pm_ok) {
    free_sink(k);
    return opened;
  }
  const int started = pm_startthread(&k->thread, encode, k);
  if (started != 0) {
    pm_abandonstream(*frames);
    *frames = nullptr;
    free_sink(k);
    return pm_fail(ctx, pm_no_memory, "cannot start a thread for a film: %s",
                   std::strerror(started));
  }
  k->started = true;
  *sink = k;
  return pm_ok;
}

pm_status finish_film_sink(film_sink* k) {
  if (k->started) pthread_join(k->thread, nullptr);
  k->started = false;
  pm_context* ctx = k->context;
  const std::string failure = k->failure;
  free_sink(k);
  if (!failure.empty()) return pm_fail(ctx, pm_io_error, "%s", failure.c_str());
  return pm_ok;
}

void abandon_film_sink(film_sink* k) {
  {
    std::lock_guard<std::mutex> held(k->lock);
    k->stopping = true;
  }
  k->changed.notify_all();
  if (k->started) pthread_join(k->thread, nullptr);
  free_sink(k);
}

}  // namespace film_module
