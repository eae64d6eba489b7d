// How a film is written, and what a film says of itself.
#pragma once

#include <cstdint>
#include <vector>

enum class film_codec { h264, hevc, ffv1 };
enum class film_pixels { yuv420p, yuv444p };

// A film's stereo signalling (MP4 st3d, Matroska StereoMode, an H.264 or
// HEVC frame-packing SEI): how its frames hold the two views.
enum class film_stereo { none, side_by_side, top_bottom };

struct film_settings {
  film_codec codec = film_codec::h264;
  int crf = 18;  // 0 lossless to 51
  film_pixels pixels = film_pixels::yuv420p;
  // How far the film is, as frames are written: the caller's own (a line
  // on a terminal), or nullptr; done once, at the end.
  void (*progress)(void* user, int64_t frames, int64_t announced, bool done) = nullptr;
  void* progress_user = nullptr;
  // The encoder's threads: its output depends on their number, so it is
  // the run's --threads, or (0) a number of its own, never the machine's.
  int threads = 0;
  // The threads its frames' conversion from RGB takes (the output is the
  // same for any number).
  int conversion_threads = 1;
  // The signal the written film carries: its frames hold both views so.
  film_stereo stereo = film_stereo::none;
  bool right_first = false;  // the right view in the left (top) half
  // The sound of the frames shown alone (two films lined up, a part of a
  // film): the sound film's own time, in seconds, at its first frame shown
  // (its sound before is left out, the rest moved to start with it), and
  // after its last (negative: the film's end; the sound from then on is a
  // next part's, and a packet running past it is counted to end there, so
  // that the part is as long as its pictures and the parts join).
  double sound_from_seconds = 0;
  double sound_until_seconds = -1;
};

struct film_facts {
  int width = 0, height = 0;
  bool has_sound = false;  // an audio or subtitle stream to copy
  int64_t announced_frames = 0;
  film_stereo stereo = film_stereo::none;
  bool right_first = false;
  // Where the film was indexed (film_reading.index): its frames, and the
  // numbers of its keyframes, in presentation order; else -1 and none.
  int64_t frames = -1;
  std::vector<int64_t> keyframes;
  int rate_num = 0, rate_den = 1;  // frames a second, as num / den
  // A part of the film (film_reading): its first frame's time and the time
  // after its last frame, in seconds of the film's own clock; 0 and -1 for
  // the film's own start and end.
  double part_from_seconds = 0;
  double part_until_seconds = -1;
};

// How a film is read: its decoder's threads (0: libavcodec's choice), its
// frames' times kept for a film made of it, a part of it (frames
// start_frame to start_frame + frame_count - 1 in presentation order,
// -1 for all that follow), and whether it is indexed first.
struct film_reading {
  bool keeps_times = false;
  int decoder_threads = 0;
  int64_t start_frame = 0;
  int64_t frame_count = -1;
  bool index = false;
};
