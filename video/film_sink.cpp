// The anaglyph's PPM frames, read from a channel on a thread of its own,
// encoded and muxed into a film: the source's time base, timestamps (frame
// for frame, so a variable rate is kept), rate, aspect and colour tags, the
// pixels converted to YUV with the matrix those tags name; the sound and
// subtitle streams of the sound film copied packet for packet, interleaved
// as they come due. The file is the output's temporary file, written and
// seeked here; the run puts it in place once all went well.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "corvane.h"
#include "film_module.h"
#include "film_parts.h"

extern "C" {
#include <libavutil/opt.h>
}

// Shared by the run and the encoding thread without a lock: start_film_sink fills it before the
// thread starts, and finish_film_sink reads failure only after joining. The two film_source
// pointers are borrowed, so both films must outlive the sink.
struct film_sink {
  std::string name;
  int file = -1;
  const film_source* source = nullptr;
  const film_source* sound = nullptr;
  film_settings settings;
  int pipe = -1;  // the read end of the frames' channel
  pthread_t thread{};
  bool started = false;
  std::string failure;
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

// Reads exactly size bytes of the channel; false at its end.
bool read_all(int fd, void* to, size_t size) {
  auto* p = static_cast<unsigned char*>(to);
  while (size > 0) {
    const ssize_t n = pm_readdescriptor(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The header the run writes: "P6\nW H\nMAXVAL\n". False at the channel's end.
bool read_header(int fd, int* width, int* height, unsigned* maxval) {
  // Read a byte at a time up to the third newline, because anything read beyond it would be pixels
  // lost to the read_all that follows.
  char text[64];
  size_t length = 0;
  int newlines = 0;
  while (newlines < 3) {
    // Stops at 63 characters, which leaves the last place of text for the terminating zero.
    if (length + 1 >= sizeof text || !read_all(fd, text + length, 1)) return false;
    if (text[length++] == '\n') ++newlines;
  }
  text[length] = '\0';
  return std::sscanf(text, "P6 %d %d %u", width, height, maxval) == 3;
}

void drain(int fd) {
  char scrap[65536];
  while (pm_readdescriptor(fd, scrap, sizeof scrap) > 0) {
  }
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
};

// The order of the fields matters: last takes its first value from start, so start has to be
// declared before it.
struct progress_line {
  bool shown;
  int64_t total;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last = start;
};

void show_progress(progress_line* p, int64_t frames, bool done) {
  if (!p->shown) return;
  const auto now = std::chrono::steady_clock::now();
  // At most two reports a second, and none in the first half second; the final call skips this
  // test because it has to erase the line.
  if (!done && now - p->last < std::chrono::milliseconds(500)) return;
  p->last = now;
  if (done) {
    std::fputs("\r\033[K", stderr);
    return;
  }
  const double seconds = std::chrono::duration<double>(now - p->start).count();
  const double rate = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
  // For example, 100 of 300 frames after 20 s is 5 a second, which leaves 200 / 5 = 40 s. Without
  // a total or a rate there is no time left to tell.
  if (p->total > 0 && rate > 0)
    std::fprintf(stderr, "\r\033[K%lld of %lld frames, %.1f a second, %.0f s left",
                 static_cast<long long>(frames), static_cast<long long>(p->total), rate,
                 static_cast<double>(p->total - frames) / rate);
  else
    std::fprintf(stderr, "\r\033[K%lld frames, %.1f a second", static_cast<long long>(frames),
                 rate);
  std::fflush(stderr);
}

// All that the encoding thread holds. The pointers start null and are filled step by step, so
// encode can release whatever exists after a failure at any step.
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
  AVPacket* packet = nullptr;
  sound_copy sound;
  // The file callbacks get this field's address, not its value, so the encoding must stay in place
  // for as long as out->pb is used.
  int fd = -1;
};

// Keeps the first failure only, since later ones tend to follow from it, and returns false so that
// callers can report and leave in one statement.
bool fail(encoding* e, const std::string& why) {
  if (e->sink->failure.empty()) e->sink->failure = why;
  return false;
}

// Copies the sound film's packets that come due by seconds (all of them
// when seconds is negative).
bool copy_sound_until(encoding* e, double seconds) {
  sound_copy& s = e->sound;
  while (s.input != nullptr && !s.ended) {
    if (!s.pending) {
      // Any error ends the sound just as its end does; the film goes on without the rest.
      if (av_read_frame(s.input, s.waiting) < 0) {
        s.ended = true;
        break;
      }
      if (s.to[static_cast<size_t>(s.waiting->stream_index)] < 0) {
        av_packet_unref(s.waiting);
        continue;
      }
      s.pending = true;
    }
    const AVStream* from = s.input->streams[s.waiting->stream_index];
    // Decoding time comes first because the muxer orders packets by it; the presentation time
    // serves where there is none.
    const int64_t when = s.waiting->dts != AV_NOPTS_VALUE ? s.waiting->dts : s.waiting->pts;
    // A packet not yet due stays in waiting with pending set, and the next call begins with it.
    // With a time base of 1/1000, a packet at 2500 is due at 2.5 s, so a call for 2 s stops here.
    // A packet without any time is written at once.
    if (seconds >= 0 && when != AV_NOPTS_VALUE && av_q2d(from->time_base) * when > seconds) break;
    const int target = s.to[static_cast<size_t>(s.waiting->stream_index)];
    // The output stream's time base is read here and not remembered from open_sound, because
    // writing the header may have changed it.
    av_packet_rescale_ts(s.waiting, from->time_base, e->out->streams[target]->time_base);
    s.waiting->stream_index = target;
    // The byte position belonged to the source file and means nothing in this one.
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

bool open_sound(encoding* e) {
  const film_source* from = e->sink->sound;
  if (from == nullptr || !from->has_sound) return true;
  sound_copy& s = e->sound;
  // The film is opened a second time by its name, so that reading sound packets does not move the
  // position of the context that decodes its video.
  if (avformat_open_input(&s.input, from->name.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(s.input, nullptr) < 0)
    return fail(e, from->name + ": cannot read its sound");
  s.to.assign(s.input->nb_streams, -1);
  for (unsigned i = 0; i < s.input->nb_streams; ++i) {
    const AVStream* in = s.input->streams[i];
    const AVMediaType kind = in->codecpar->codec_type;
    if (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_SUBTITLE) continue;
    // Only a clear yes (1) is accepted; a container that cannot tell counts as a no, and the
    // stream keeps its -1 in to.
    if (avformat_query_codec(e->out->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      pm_warningf("%s: its %s stream %u (%s) cannot go into %s, and is left out",
                  from->name.c_str(), kind == AVMEDIA_TYPE_AUDIO ? "sound" : "subtitle", i,
                  avcodec_get_name(in->codecpar->codec_id), e->sink->name.c_str());
      continue;
    }
    AVStream* out = avformat_new_stream(e->out, nullptr);
    if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
      return fail(e, "out of memory: cannot copy the sound of " + from->name);
    // The tag is the source container's own code for the codec; zero lets the new container choose
    // one that it knows.
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    av_dict_copy(&out->metadata, in->metadata, 0);
    s.to[i] = out->index;
  }
  s.waiting = av_packet_alloc();
  return s.waiting != nullptr || fail(e, "out of memory: cannot copy the sound");
}

// The output, its encoder and its streams, once the first frame's size is
// known.
bool open_output(encoding* e, int width, int height) {
  film_sink* k = e->sink;
  const film_source* src = k->source;
  if (avformat_alloc_output_context2(&e->out, nullptr, nullptr, k->name.c_str()) < 0)
    return fail(e, k->name + ": no film container is known by its name");
  // It has to come from av_malloc, because libavformat may free or replace the buffer; encode
  // therefore frees out->pb->buffer and not this pointer.
  unsigned char* buffer = static_cast<unsigned char*>(av_malloc(1 << 16));
  e->fd = k->file;
  e->out->pb = avio_alloc_context(buffer, 1 << 16, 1, &e->fd, nullptr, write_file, seek_file);
  if (e->out->pb == nullptr) return fail(e, "out of memory: cannot write " + k->name);
  e->out->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name(k->settings.codec));
  if (codec == nullptr)
    return fail(e, std::string("this build's libavcodec has no ") +
                       encoder_name(k->settings.codec) + " encoder");
  e->encoder = avcodec_alloc_context3(codec);
  if (e->encoder == nullptr) return fail(e, "out of memory: cannot encode " + k->name);
  AVCodecContext* c = e->encoder;
  const bool half_chroma = k->settings.pixels == film_pixels::yuv420p;
  // 4:2:0 halves the chroma both ways: an odd column or row is left out.
  c->width = half_chroma ? width & ~1 : width;
  c->height = half_chroma ? height & ~1 : height;
  c->pix_fmt = half_chroma ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
  // With the source's time base, the source's timestamps can be given to the encoder unchanged.
  c->time_base = src->time_base;
  c->framerate = src->frame_rate;
  c->sample_aspect_ratio = src->sample_aspect;
  c->color_primaries = src->primaries;
  c->color_trc = src->transfer;
  c->colorspace = src->colorspace;
  // Anything but a full-range source, an untagged one included, is encoded as limited range; the
  // conversion below follows the same choice.
  c->color_range = src->range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  c->thread_count = 0;
  // Some containers keep the codec's headers once at the front instead of in the stream. The
  // encoder must know this before it is opened.
  if (e->out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // FFV1 is lossless and has no crf to set.
  if (k->settings.codec != film_codec::ffv1) {
    const std::string crf = std::to_string(k->settings.crf);
    av_opt_set(c->priv_data, "crf", crf.c_str(), 0);
    if (k->settings.codec == film_codec::hevc)
      av_opt_set(c->priv_data, "x265-params", "log-level=error", 0);
  }
  int opened = avcodec_open2(c, codec, nullptr);
  if (opened < 0) return fail(e, k->name + ": cannot open its encoder: " + av_words(opened));
  e->video = avformat_new_stream(e->out, nullptr);
  // Copied after the encoder is opened, since opening fills in the headers that the container
  // needs.
  if (e->video == nullptr || avcodec_parameters_from_context(e->video->codecpar, c) < 0)
    return fail(e, "out of memory: cannot write " + k->name);
  // Only a wish: avformat_write_header may pick another time base, which is why write_packets
  // rescales each packet.
  e->video->time_base = c->time_base;
  e->video->avg_frame_rate = src->frame_rate;
  e->video->sample_aspect_ratio = src->sample_aspect;
  // The sound streams have to be added before the header is written, as it lists the film's
  // streams.
  if (!open_sound(e)) return false;
  opened = avformat_write_header(e->out, nullptr);
  if (opened < 0) return fail(e, k->name + ": cannot begin the film: " + av_words(opened));
  e->to_yuv = sws_getContext(c->width, c->height, AV_PIX_FMT_RGB24, c->width, c->height, c->pix_fmt,
                             SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (e->to_yuv == nullptr) return fail(e, k->name + ": its pixels cannot be converted");
  const int* matrix = sws_getCoefficients(sws_matrix_of(src->colorspace));
  // The RGB side is full range (the first 1); the YUV side follows color_range. Brightness 0 and 1
  // << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point, leave the picture as it
  // is.
  sws_setColorspaceDetails(e->to_yuv, matrix, 1, matrix, c->color_range == AVCOL_RANGE_JPEG, 0,
                           1 << 16, 1 << 16);
  e->frame = av_frame_alloc();
  e->packet = av_packet_alloc();
  if (e->frame == nullptr || e->packet == nullptr) return fail(e, "out of memory");
  e->frame->format = c->pix_fmt;
  e->frame->width = c->width;
  e->frame->height = c->height;
  if (av_frame_get_buffer(e->frame, 0) < 0) return fail(e, "out of memory");
  return true;
}

bool encode_frames(encoding* e) {
  film_sink* k = e->sink;
  const film_source* src = k->source;
  int width = 0, height = 0;
  unsigned maxval = 0;
  if (!read_header(k->pipe, &width, &height, &maxval))
    return fail(e, k->name + ": no frame to write");
  if (maxval != 255) return fail(e, k->name + ": a film is made of 8-bit frames");
  if (!open_output(e, width, height)) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  progress_line progress{k->settings.progress && ::isatty(STDERR_FILENO) == 1,
                         src->announced_frames};
  int64_t frames = 0;
  for (;;) {
    // The first frame's header was already read above, to learn the size for open_output, so only
    // later frames read one here.
    if (frames > 0) {
      int w = 0, h = 0;
      unsigned m = 0;
      // The channel ending between frames is the film's normal end; ending inside the pixels,
      // below, is a failure.
      if (!read_header(k->pipe, &w, &h, &m)) break;
      if (w != width || h != height || m != maxval)
        return fail(e, k->name + ": its frames change size, which a film's cannot");
    }
    if (!read_all(k->pipe, rgb.data(), rgb.size())) return fail(e, k->name + ": a frame cut short");
    // The encoder may still hold the last frame's buffers, for instance to look ahead; writing
    // into them would alter a picture not yet encoded.
    if (av_frame_make_writable(e->frame) < 0) return fail(e, "out of memory");
    const uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    // The stride is that of the full row even where the encoder is a column narrower: at 641
    // columns a row is 1923 bytes, of which 640 pixels are converted.
    const int strides[4] = {3 * width, 0, 0, 0};
    sws_scale(e->to_yuv, planes, strides, 0, e->encoder->height, e->frame->data,
              e->frame->linesize);
    // INT64_MIN marks a missing time. If it is still there after the pop, the time is counted from
    // the frame rate: at 25 frames a second and a time base of 1/1000, frame 3 gets 120.
    frame_time t{INT64_MIN, 0};
    pop_frame_time(&const_cast<film_source*>(src)->times, &t);
    e->frame->pts = t.pts != INT64_MIN
                        ? t.pts
                        : av_rescale_q(frames, av_inv_q(src->frame_rate), e->encoder->time_base);
    e->frame->pkt_duration = t.duration;
    if (t.duration > 0) e->durations[e->frame->pts] = t.duration;
    const int sent = avcodec_send_frame(e->encoder, e->frame);
    if (sent < 0) return fail(e, k->name + ": the encoder took no frame: " + av_words(sent));
    // Taking every ready packet after each frame keeps the encoder's output from filling up, which
    // would make it refuse the next frame.
    if (!write_packets(e)) return false;
    ++frames;
    show_progress(&progress, frames, false);
  }
  show_progress(&progress, frames, true);
  // A null frame tells the encoder that no more will come, so that it gives up the packets it held
  // back; the rest of the sound follows them, and only then the trailer.
  avcodec_send_frame(e->encoder, nullptr);
  if (!write_packets(e) || !copy_sound_until(e, -1)) return false;
  const int ended = av_write_trailer(e->out);
  if (ended < 0) return fail(e, k->name + ": cannot end the film: " + av_words(ended));
  // The last bytes may still be in the buffer; they are pushed out first so that an error in
  // writing them shows in the check below.
  avio_flush(e->out->pb);
  if (e->out->pb->error < 0) return fail(e, k->name + ": cannot write the film");
  return true;
}

// The thread's body, and the one place where the encoding is released, whether encode_frames
// succeeded or not.
void* encode(void* context) {
  auto* k = static_cast<film_sink*>(context);
  encoding e;
  e.sink = k;
  encode_frames(&e);
  // A failure leaves the run writing frames: they are read and dropped, so
  // that it ends, and the failure is said then.
  drain(k->pipe);
  pm_closedescriptor(k->pipe);
  k->pipe = -1;
  if (e.sound.input != nullptr) avformat_close_input(&e.sound.input);
  av_packet_free(&e.sound.waiting);
  av_packet_free(&e.packet);
  av_frame_free(&e.frame);
  sws_freeContext(e.to_yuv);
  avcodec_free_context(&e.encoder);
  if (e.out != nullptr) {
    if (e.out->pb != nullptr) {
      // The buffer goes before its context, and the context before the format: with custom output,
      // libavformat leaves pb to its owner.
      av_freep(&e.out->pb->buffer);
      avio_context_free(&e.out->pb);
    }
    avformat_free_context(e.out);
  }
  return nullptr;
}

}  // namespace

namespace film_module {

// The thread takes over the read end of the channel and closes it; the write end goes to the
// caller through frames, and closing it is what ends the film.
film_sink* start_film_sink(int file, const char* name, const film_source* source,
                           const film_source* sound, const film_settings& settings, int* frames) {
  auto* k = new film_sink;
  k->name = name;
  k->file = file;
  k->source = source;
  k->sound = sound;
  k->settings = settings;
  int fds[2];
  if (!pm_openchannel(size_t{4} << 20, &fds[0], &fds[1]))
    pm_errorf("cannot make a channel for a film: %s", std::strerror(errno));
  k->pipe = fds[0];
  *frames = fds[1];
  const int started = pm_startthread(&k->thread, encode, k);
  if (started != 0) pm_errorf("cannot start a thread for a film: %s", std::strerror(started));
  k->started = true;
  return k;
}

void finish_film_sink(film_sink* k) {
  // The thread reads until the channel ends, even after a failure, so this would wait forever if
  // the write end were still open.
  if (k->started) pthread_join(k->thread, nullptr);
  k->started = false;
  // Copied out so that the sink can be freed before pm_errorf, which ends the run.
  const std::string failure = k->failure;
  delete k;
  if (!failure.empty()) pm_errorf("%s", failure.c_str());
}

}  // namespace film_module
