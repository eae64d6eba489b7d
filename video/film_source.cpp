// A film's video decoded on a thread of its own into a few slots of 8-bit
// RGB frames, converted from the decoder's pixels with the matrix and range
// its colour tags name (swscale's bicubic, as the ffmpeg program converts),
// which the run's streams read as a row source, frame after frame.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "film_module.h"
#include "film_parts.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/stereo3d.h>
}

namespace {

// A stream's place in the film: the frame it reads and its row.
struct film_reader {
  film_source* source;
  int index;       // 0 for the first stream opened, 1 for the one after
  int frame = -1;  // frames begun
  int slot = -1;   // the frame being read
  int row = 0;
};

// Where the decoder's frames go: a free slot, waiting while none is (false
// when the run wants no more).
bool take_free_slot(film_source* f, int* slot) {
  std::unique_lock<std::mutex> held(f->lock);
  f->changed.wait(held, [&] { return f->stopping || !f->free_slots.empty(); });
  if (f->stopping) return false;
  *slot = f->free_slots.back();
  f->free_slots.pop_back();
  return true;
}

void take_stereo(film_source* f, const AVStereo3D* stereo) {
  if (stereo->type == AV_STEREO3D_SIDEBYSIDE || stereo->type == AV_STEREO3D_SIDEBYSIDE_QUINCUNX)
    f->stereo = film_stereo::side_by_side;
  else if (stereo->type == AV_STEREO3D_TOPBOTTOM)
    f->stereo = film_stereo::top_bottom;
  f->right_first = (stereo->flags & AV_STEREO3D_FLAG_INVERT) != 0;
}

// The first frame's signalling, where the container had none.
void note_first_frame(film_source* f, const AVFrame* frame) {
  std::lock_guard<std::mutex> held(f->lock);
  if (f->first_frame_seen) return;
  f->first_frame_seen = true;
  const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_STEREO3D);
  if (f->stereo_from_frames && side != nullptr && side->size >= sizeof(AVStereo3D))
    take_stereo(f, reinterpret_cast<const AVStereo3D*>(side->data));
}

bool convert_to_rgb(film_source* f, const AVFrame* frame, uint8_t* rgb) {
  if (f->to_rgb == nullptr) {
    f->to_rgb = new_converter(f->width, f->height, static_cast<AVPixelFormat>(frame->format),
                              AV_PIX_FMT_RGB24, f->conversion_threads);
    if (f->to_rgb == nullptr) {
      f->failure = f->name + ": its pixels cannot be converted to RGB";
      return false;
    }
    const int* matrix = sws_getCoefficients(sws_matrix_of(f->colorspace));
    const int full = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(f->to_rgb, matrix, full, matrix, 1, 0, 1 << 16, 1 << 16);
  }
  if (f->rgb == nullptr) f->rgb = av_frame_alloc();
  if (f->rgb == nullptr ||
      !lend_packed_pixels(f->rgb, rgb, 3 * f->width, f->width, f->height, AV_PIX_FMT_RGB24)) {
    f->failure = "out of memory: cannot decode " + f->name;
    return false;
  }
  const bool converted = convert_frame(f->to_rgb, frame, f->rgb);
  av_frame_unref(f->rgb);
  if (!converted) f->failure = f->name + ": its pixels cannot be converted to RGB";
  return converted;
}

// One decoded frame into a slot, and its time beside it; false when the
// run wants no more, or the frame cannot be taken.
bool send_frame(film_source* f, const AVFrame* frame) {
  if (frame->width != f->width || frame->height != f->height) {
    f->failure = f->name + ": the film's frames change size (" + std::to_string(f->width) + "x" +
                 std::to_string(f->height) + " to " + std::to_string(frame->width) + "x" +
                 std::to_string(frame->height) + ")";
    return false;
  }
  int slot = -1;
  if (!take_free_slot(f, &slot)) return false;
  if (!convert_to_rgb(f, frame, f->slots[static_cast<size_t>(slot)].get())) return false;
  const int64_t pts = frame->best_effort_timestamp;
  if (pts != AV_NOPTS_VALUE)
    f->seconds_decoded = av_q2d(f->time_base) * static_cast<double>(pts + frame->pkt_duration);
  // A part's last frame lasts until the next frame of the film.
  int64_t duration = frame->pkt_duration;
  if (f->end_time != INT64_MIN && pts != AV_NOPTS_VALUE && f->frames + 1 == f->frames_wanted)
    duration = f->end_time - pts;
  if (f->keeps_times)
    push_frame_time(&f->times,
                    {pts == AV_NOPTS_VALUE ? INT64_MIN : pts - f->time_base_of_part, duration});
  if (frame->decode_error_flags != 0) ++f->decode_errors;
  note_first_frame(f, frame);
  {
    std::lock_guard<std::mutex> held(f->lock);
    f->ready.push_back(slot);
  }
  f->changed.notify_all();
  ++f->frames;
  return true;
}

// Where a decoded frame stands against the part of the film asked for.
enum class part_verdict { before, in, after };

part_verdict in_the_part(const film_source* f, const AVFrame* frame) {
  if (f->frames_wanted >= 0 && f->frames >= f->frames_wanted) return part_verdict::after;
  const int64_t pts = frame->best_effort_timestamp;
  if (f->start_time != INT64_MIN && pts != AV_NOPTS_VALUE && pts < f->start_time)
    return part_verdict::before;
  return part_verdict::in;
}

void* decode(void* context) {
  auto* f = static_cast<film_source*>(context);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool going = packet != nullptr && frame != nullptr;
  if (!going) f->failure = "out of memory: cannot decode " + f->name;
  const auto drain = [&]() {
    for (;;) {
      const int got = avcodec_receive_frame(f->decoder, frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) {
        ++f->damaged_packets;
        return true;
      }
      const part_verdict verdict = in_the_part(f, frame);
      if (verdict == part_verdict::before) {
        av_frame_unref(frame);
        continue;
      }
      if (verdict == part_verdict::after) {
        av_frame_unref(frame);
        f->part_done = true;
        return false;
      }
      const bool sent = send_frame(f, frame);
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
    avcodec_send_packet(f->decoder, nullptr);
    drain();
  }
  end_frame_times(&f->times);
  {
    std::lock_guard<std::mutex> held(f->lock);
    f->decoding_ended = true;
  }
  f->changed.notify_all();
  av_packet_free(&packet);
  av_frame_free(&frame);
  return nullptr;
}

void free_film_source(film_source* f) {
  sws_freeContext(f->to_rgb);
  av_frame_free(&f->rgb);
  if (f->decoder != nullptr) avcodec_free_context(&f->decoder);
  if (f->format != nullptr) avformat_close_input(&f->format);
  if (f->memory_taken > 0) pm_givebackmemory(f->context, f->memory_taken);
  delete f;
}

pm_status fail_open(film_source* f, pm_status status, const std::string& why) {
  pm_context* ctx = f->context;
  free_film_source(f);
  return pm_fail(ctx, status, "%s", why.c_str());
}

// The stream's signalling, where its container carries it (st3d,
// StereoMode); where it does not, the first frame's frame-packing SEI
// may, which the decoder gives as the frame's side data.
void read_stereo(film_source* f, const AVStream* video) {
  size_t size = 0;
  const auto* stereo = reinterpret_cast<const AVStereo3D*>(
      av_stream_get_side_data(video, AV_PKT_DATA_STEREO3D, &size));
  if (stereo == nullptr || size < sizeof(AVStereo3D)) {
    f->stereo_from_frames = true;
    return;
  }
  take_stereo(f, stereo);
}

// The frames in flight, counted in the context's memory: the slots (one
// more for the first frame kept) and what the decoder holds of its own:
// with frame threads, each thread's frame and those it refers to, about
// two frames of its pixels a thread and six more (measured on H.264, HEVC
// and MJPEG films of 1 to 8 megapixels, 1 to 16 threads).
pm_status take_memory(film_source* f) {
  const uint64_t rgb = 3ull * static_cast<uint64_t>(f->width) * static_cast<uint64_t>(f->height);
  const int decoded = av_image_get_buffer_size(f->decoder->pix_fmt, f->width, f->height, 1);
  const uint64_t own = static_cast<uint64_t>(decoded > 0 ? decoded : 0) *
                       (2 * static_cast<uint64_t>(std::max(1, f->decoder->thread_count)) + 6);
  const uint64_t bytes = rgb * (film_frames_in_flight + 1) + own;
  const std::string what = f->name + ": a film of " + std::to_string(f->width) + "x" +
                           std::to_string(f->height) + " frames";
  const pm_status taken = pm_takememory(f->context, bytes, what.c_str());
  if (taken == pm_ok) f->memory_taken = bytes;
  return taken;
}

pm_status open_decoder(film_source* f, const AVCodec* codec, const AVStream* video) {
  f->decoder = avcodec_alloc_context3(codec);
  if (f->decoder == nullptr || avcodec_parameters_to_context(f->decoder, video->codecpar) < 0)
    return fail_open(f, pm_no_memory, "out of memory: cannot decode " + f->name);
  f->log = {f->context, f->name.c_str(), &f->decode_errors};
  f->decoder->opaque = &f->log;
  f->decoder->thread_count = f->decoder_threads;
  const int e = avcodec_open2(f->decoder, codec, nullptr);
  if (e < 0)
    return fail_open(f, pm_unsupported,
                     f->name + ": cannot open its video decoder: " + av_words(e));
  f->width = f->decoder->width;
  f->height = f->decoder->height;
  if (f->width <= 0 || f->height <= 0)
    return fail_open(f, pm_bad_input, f->name + ": its video has no size");
  return pm_ok;
}

void read_facts(film_source* f, const AVStream* video) {
  f->time_base = video->time_base;
  f->frame_rate = av_guess_frame_rate(f->format, const_cast<AVStream*>(video), nullptr);
  f->sample_aspect = av_guess_sample_aspect_ratio(f->format, const_cast<AVStream*>(video), nullptr);
  f->primaries = video->codecpar->color_primaries;
  f->transfer = video->codecpar->color_trc;
  f->colorspace = video->codecpar->color_space;
  f->range = video->codecpar->color_range;
  f->announced_frames = video->nb_frames;
  if (f->format->duration > 0)
    f->announced_seconds = static_cast<double>(f->format->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < f->format->nb_streams; ++i) {
    const AVMediaType kind = f->format->streams[i]->codecpar->codec_type;
    if (kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_SUBTITLE) f->has_sound = true;
  }
  read_stereo(f, video);
}

// Gives the reader's frame back (the lock held): the first stream's first
// frame is kept for a second stream where it closes on it (a measuring
// pass); a stream that goes past it, or the second, lets it go.
void release_slot(film_source* f, film_reader* r, bool moving_on) {
  if (r->slot < 0) return;
  const bool kept_for_second = r->index == 0 && r->frame == 0 && !moving_on;
  if (!kept_for_second) {
    if (r->slot == f->first_slot) f->first_slot = -1;
    f->free_slots.push_back(r->slot);
  }
  r->slot = -1;
}

// The reader's next frame: the first frame kept, for a second stream, or
// the next the decoder made, waiting for it.
bool begin_frame(void* state, int* width, int* height, bool* ended, char* why, size_t size) {
  auto* r = static_cast<film_reader*>(state);
  film_source* f = r->source;
  std::unique_lock<std::mutex> held(f->lock);
  release_slot(f, r, true);
  f->changed.notify_all();
  ++r->frame;
  r->row = 0;
  *width = f->width;
  *height = f->height;
  *ended = false;
  if (r->frame == 0 && r->index == 1) {
    if (f->first_slot < 0) {
      std::snprintf(why, size, "%s: its first frame was read already", f->name.c_str());
      return false;
    }
    r->slot = f->first_slot;
    return true;
  }
  f->changed.wait(held, [&] { return !f->ready.empty() || f->decoding_ended || f->stopping; });
  if (f->ready.empty()) {
    if (!f->failure.empty()) {
      std::snprintf(why, size, "%s", f->failure.c_str());
      return false;
    }
    if (r->frame == 0) {
      std::snprintf(why, size, "%s: no frame of its video could be decoded", f->name.c_str());
      return false;
    }
    *ended = true;
    return true;
  }
  r->slot = f->ready.front();
  f->ready.pop_front();
  if (r->frame == 0) f->first_slot = r->slot;
  return true;
}

bool read_row(void* state, unsigned char* row, char*, size_t) {
  auto* r = static_cast<film_reader*>(state);
  const film_source* f = r->source;
  const size_t bytes = 3 * static_cast<size_t>(f->width);
  std::memcpy(row,
              f->slots[static_cast<size_t>(r->slot)].get() + bytes * static_cast<size_t>(r->row),
              bytes);
  ++r->row;
  return true;
}

// The stream is done: its frame goes back, unless it is the first frame
// kept for a second stream.
void close_reader(void* state) {
  auto* r = static_cast<film_reader*>(state);
  film_source* f = r->source;
  {
    std::lock_guard<std::mutex> held(f->lock);
    release_slot(f, r, false);
  }
  f->changed.notify_all();
  delete r;
}

// The row itself, in its slot: the slot stays the reader's until its next
// frame begins.
const unsigned char* lend_row(void* state) {
  auto* r = static_cast<film_reader*>(state);
  const film_source* f = r->source;
  const size_t bytes = 3 * static_cast<size_t>(f->width);
  const unsigned char* row =
      f->slots[static_cast<size_t>(r->slot)].get() + bytes * static_cast<size_t>(r->row);
  ++r->row;
  return row;
}

constexpr pm_rowsource film_rows = {begin_frame, read_row, close_reader, lend_row};

// Stops the thread, wherever it waits.
void stop_decoding(film_source* f) {
  {
    std::lock_guard<std::mutex> held(f->lock);
    f->stopping = true;
  }
  f->changed.notify_all();
  if (f->started) pthread_join(f->thread, nullptr);
  f->started = false;
}

}  // namespace

namespace film_module {

std::string av_words(int error) {
  char words[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, words, sizeof words);
  return words;
}

// The part of the film asked for: indexed (its packets read once, no
// decoding), then the decoder set at the keyframe before the part's first
// frame, whose time the part's frames are counted from.
pm_status place_the_part(film_source* f, const film_reading& reading) {
  f->frames_wanted = reading.frame_count;
  if (reading.start_frame <= 0 && reading.frame_count < 0 && !reading.index) return pm_ok;
  std::vector<int64_t> times, key_times;
  if (!index_frames(f->format, f->stream, &times, &key_times))
    return fail_open(f, pm_bad_input, f->name + ": cannot be read back to its start");
  f->indexed_frames = static_cast<int64_t>(times.size());
  f->keyframes = keyframe_numbers(times, key_times);
  if (reading.frame_count >= 0 && reading.start_frame + reading.frame_count < f->indexed_frames)
    f->end_time = times[static_cast<size_t>(reading.start_frame + reading.frame_count)];
  if (reading.start_frame <= 0) return pm_ok;
  if (reading.start_frame >= f->indexed_frames)
    return fail_open(f, pm_misuse,
                     f->name + " has " + std::to_string(f->indexed_frames) +
                         " frames: --start-frame=" + std::to_string(reading.start_frame) +
                         " is past its end");
  f->start_time = times[static_cast<size_t>(reading.start_frame)];
  f->time_base_of_part = f->start_time;
  const int seeked =
      avformat_seek_file(f->format, f->stream, INT64_MIN, f->start_time, f->start_time, 0);
  if (seeked < 0)
    return fail_open(f, pm_bad_input,
                     f->name + ": cannot be read from frame " +
                         std::to_string(reading.start_frame) + ": " + av_words(seeked));
  avcodec_flush_buffers(f->decoder);
  return pm_ok;
}

pm_status open_film_source(pm_context* ctx, const char* name, const film_reading& reading,
                           film_source** source) {
  const bool keeps_times = reading.keeps_times;
  const int decoder_threads = reading.decoder_threads;
  *source = nullptr;
  route_library_messages();
  auto* f = new (std::nothrow) film_source;
  if (f == nullptr) return pm_fail(ctx, pm_no_memory, "out of memory: cannot read %s", name);
  f->context = ctx;
  f->name = name;
  f->keeps_times = keeps_times;
  f->decoder_threads = decoder_threads;
  f->conversion_threads = std::max(1, decoder_threads);
  f->log = {ctx, f->name.c_str(), nullptr};
  f->format = avformat_alloc_context();
  if (f->format == nullptr)
    return fail_open(f, pm_no_memory, "out of memory: cannot read " + f->name);
  f->format->opaque = &f->log;
  int e = avformat_open_input(&f->format, name, nullptr, nullptr);
  if (e < 0) return fail_open(f, pm_io_error, f->name + ": cannot read the film: " + av_words(e));
  e = avformat_find_stream_info(f->format, nullptr);
  if (e < 0)
    return fail_open(f, pm_bad_input, f->name + ": cannot read the film's streams: " + av_words(e));
  const AVCodec* codec = nullptr;
  f->stream = av_find_best_stream(f->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (f->stream == AVERROR_STREAM_NOT_FOUND)
    return fail_open(f, pm_bad_input, f->name + ": a film without video");
  if (f->stream < 0 || codec == nullptr)
    return fail_open(f, pm_unsupported, f->name + ": its video's codec cannot be decoded here");
  const AVStream* video = f->format->streams[f->stream];
  // Two views in one HEVC stream (MV-HEVC, as recent phones record) need a
  // decoder that gives both; this one gives the first alone.
  if (video->codecpar->codec_id == AV_CODEC_ID_HEVC && video->codecpar->profile == 6)
    return fail_open(f, pm_unsupported,
                     f->name +
                         ": two views in one HEVC stream (MV-HEVC), which this build's libavcodec "
                         "cannot decode as two: convert it with ffmpeg 7.1 or later");
  if (const pm_status opened = open_decoder(f, codec, video); opened != pm_ok) return opened;
  read_facts(f, video);
  if (const pm_status placed = place_the_part(f, reading); placed != pm_ok) return placed;
  if (take_memory(f) != pm_ok) {
    free_film_source(f);
    return pm_no_memory;
  }
  f->slots.resize(film_frames_in_flight + 1);
  for (size_t i = 0; i < f->slots.size(); ++i) {
    f->slots[i] = std::make_unique_for_overwrite<uint8_t[]>(3 * static_cast<size_t>(f->width) *
                                                            static_cast<size_t>(f->height));
    f->free_slots.push_back(static_cast<int>(i));
  }
  const int started = pm_startthread(&f->thread, decode, f);
  if (started != 0)
    return fail_open(f, pm_no_memory,
                     std::string("cannot start a thread for a film: ") + std::strerror(started));
  f->started = true;
  *source = f;
  return pm_ok;
}

pm_status open_film_stream(film_source* f, pm_stream** stream) {
  *stream = nullptr;
  if (f->streams_opened >= 2)
    return pm_fail(f->context, pm_misuse, "%s: read more than twice", f->name.c_str());
  auto* r = new (std::nothrow) film_reader{f, f->streams_opened};
  if (r == nullptr)
    return pm_fail(f->context, pm_no_memory, "out of memory: cannot read %s", f->name.c_str());
  ++f->streams_opened;
  const pm_status opened = pm_openrowsource(f->context, f->name.c_str(), &film_rows, r, stream);
  if (opened != pm_ok) delete r;
  return opened;
}

film_facts film_facts_of(film_source* f) {
  std::unique_lock<std::mutex> held(f->lock);
  // A signal in the frames is known with the first of them.
  if (f->stereo_from_frames)
    f->changed.wait(held, [&] { return f->first_frame_seen || f->decoding_ended || f->stopping; });
  film_facts facts = {f->width,          f->height,        f->has_sound,      f->announced_frames,
                      f->stereo,         f->right_first,   f->indexed_frames, f->keyframes,
                      f->frame_rate.num, f->frame_rate.den};
  const double tick = av_q2d(f->time_base);
  facts.part_from_seconds = tick * static_cast<double>(f->time_base_of_part);
  if (f->end_time != INT64_MIN) facts.part_until_seconds = tick * static_cast<double>(f->end_time);
  return facts;
}

pm_status check_films_agree(const film_source* left, const film_source* right) {
  if (av_cmp_q(left->frame_rate, right->frame_rate) != 0)
    return pm_fail(left->context, pm_bad_input,
                   "%s is %d/%d frames a second and %s %d/%d: films of one pair share their rate",
                   left->name.c_str(), left->frame_rate.num, left->frame_rate.den,
                   right->name.c_str(), right->frame_rate.num, right->frame_rate.den);
  if (left->width != right->width || left->height != right->height)
    return pm_fail(left->context, pm_bad_input,
                   "%s is %dx%d and %s %dx%d: films of one pair share their size",
                   left->name.c_str(), left->width, left->height, right->name.c_str(), right->width,
                   right->height);
  return pm_ok;
}

pm_status finish_film_source(film_source* f) {
  const bool stopped_early = !f->decoding_ended;
  stop_decoding(f);
  pm_context* ctx = f->context;
  if (!f->failure.empty()) {
    const std::string failure = f->failure;
    free_film_source(f);
    return pm_fail(ctx, pm_bad_input, "%s", failure.c_str());
  }
  // A run that wanted no more frames (--measure), or a part of the film,
  // has nothing to say of the rest.
  if (!stopped_early && !f->part_done && f->start_time == INT64_MIN && f->frames_wanted < 0) {
    const int64_t damaged = f->damaged_packets + f->decode_errors.load();
    if (f->announced_frames > 0 && f->frames < f->announced_frames)
      pm_warn(ctx,
              "%s: the film ends at frame %lld of the %lld its header announces: the frames "
              "decoded are kept",
              f->name.c_str(), static_cast<long long>(f->frames),
              static_cast<long long>(f->announced_frames));
    else if (f->ended_early ||
             (f->announced_seconds > 0 && f->frame_rate.num > 0 &&
              f->seconds_decoded < f->announced_seconds - 2 * av_q2d(av_inv_q(f->frame_rate))))
      pm_warn(ctx,
              "%s: the film's data ends early, after frame %lld (%.2f s of the %.2f s its "
              "header announces): the frames decoded are kept",
              f->name.c_str(), static_cast<long long>(f->frames), f->seconds_decoded,
              f->announced_seconds);
    if (damaged > 0)
      pm_warn(ctx,
              "%s: its video is damaged: the decoder met %lld errors, and its frames there are "
              "what the decoder could make of them",
              f->name.c_str(), static_cast<long long>(damaged));
  }
  free_film_source(f);
  return pm_ok;
}

}  // namespace film_module
