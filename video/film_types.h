// How a film is written: its codec, its quality and its chroma.
#pragma once

enum class film_codec { h264, hevc, ffv1 };
enum class film_pixels { yuv420p, yuv444p };

struct film_settings {
  film_codec codec = film_codec::h264;
  int crf = 18;  // 0 lossless to 51
  film_pixels pixels = film_pixels::yuv420p;
  bool progress = true;  // a line on a terminal
};
