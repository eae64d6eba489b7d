// What a film's decoding keeps, for its own thread, the streams the run
// reads its frames from, and the encoder of the film made from it. Private
// to video/.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvane.h"
#include "film_types.h"
#include "frame_times.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

// Frames decoded ahead: enough for the decoder to go on while the run
// mixes one and the encoder takes another.
constexpr int film_frames_in_flight = 3;

namespace film_module {

// The ffmpeg libraries' own messages go to the contexts they are about:
// a decoder's or a muxer's whose opaque names a film's log_target are said
// as warnings of the run's context (a decoder's errors counted as damage
// instead); none goes to standard error.
struct log_target {
  pm_context* context = nullptr;
  const char* name = nullptr;                   // the film or output the lines are about
  std::atomic<int64_t>* errors_seen = nullptr;  // where a decoder's errors are counted
};

// Sends the libraries' messages to their contexts' targets (once is enough).
void route_library_messages();

// The swscale matrix for a colour space tag (the library's default for
// none).
int sws_matrix_of(AVColorSpace colorspace);

// A converter of frames width x height from one pixel format to another,
// its rows split between threads; nullptr where swscale has none.
SwsContext* new_converter(int width, int height, AVPixelFormat from, AVPixelFormat to, int threads);

// Converts a frame with a converter of new_converter, on its threads (the
// same pixels for any number); false where it cannot.
bool convert_frame(SwsContext* converter, const AVFrame* from, AVFrame* to);

// A frame (av_frame_alloc) made to stand for packed pixels of one plane
// held elsewhere, width x height of format, rows stride bytes apart, for
// convert_frame: the pixels lent, not copied. False where out of memory.
bool lend_packed_pixels(AVFrame* frame, uint8_t* pixels, int stride, int width, int height,
                        AVPixelFormat format);

// The film's frames' presentation times, sorted, and its keyframes'
// (from the packets of stream alone), the film left at its start; false
// where it cannot be read back to its start.
bool index_frames(AVFormatContext* format, int stream, std::vector<int64_t>* times,
                  std::vector<int64_t>* key_times);

// The frame numbers (in presentation order) of the keyframes.
std::vector<int64_t> keyframe_numbers(const std::vector<int64_t>& times,
                                      const std::vector<int64_t>& key_times);

// An ffmpeg error as words.
std::string av_words(int error);

}  // namespace film_module

struct film_source {
  pm_context* context = nullptr;
  std::string name;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  int stream = -1;
  SwsContext* to_rgb = nullptr;
  AVFrame* rgb = nullptr;  // a slot's pixels, lent to the conversion
  int conversion_threads = 1;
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
  film_stereo stereo = film_stereo::none;
  bool right_first = false;
  // The container says nothing: the first frame's SEI may (the lock held).
  bool stereo_from_frames = false;
  bool first_frame_seen = false;
  uint64_t memory_taken = 0;  // of the context's budget: the frames in flight

  // The frames: slots of 3 * width * height bytes, each free, ready (in
  // decoding order) or being read; the first frame is kept for a second
  // stream until one has read it or the first has gone past it.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::unique_ptr<uint8_t[]>> slots;  // uncleared: each written whole first
  std::vector<int> free_slots;
  std::deque<int> ready;
  int first_slot = -1;
  int streams_opened = 0;
  bool decoding_ended = false;  // no more frames will come
  bool stopping = false;        // the run wants no more frames

  pthread_t thread{};
  bool started = false;
  bool keeps_times = false;  // for the film made of it: its frames' times
  int decoder_threads = 0;   // 0: libavcodec's choice
  // A part of the film (film_reading): the first frame's presentation time
  // (INT64_MIN for the film's own start), the frames wanted (-1: all), and
  // the time the part's frames are counted from.
  int64_t start_time = INT64_MIN;
  int64_t frames_wanted = -1;
  int64_t time_base_of_part = 0;
  // The time of the frame after the part (INT64_MIN: none): its last
  // frame lasts until then, so that the parts joined keep every time.
  int64_t end_time = INT64_MIN;
  bool part_done = false;  // the frames wanted were all decoded
  // The film indexed, where asked: its frames and keyframes.
  int64_t indexed_frames = -1;
  std::vector<int64_t> keyframes;
  frame_times times;
  // What the thread met, read after it ended.
  std::string failure;
  int64_t frames = 0;
  int64_t damaged_packets = 0;
  std::atomic<int64_t> decode_errors{0};  // what the decoder said was wrong
  bool ended_early = false;
  film_module::log_target log;  // for the libraries' messages about it
};

using film_module::av_words;
using film_module::convert_frame;
using film_module::index_frames;
using film_module::keyframe_numbers;
using film_module::lend_packed_pixels;
using film_module::new_converter;
using film_module::sws_matrix_of;
