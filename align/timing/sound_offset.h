// How far apart two recordings of one scene started: the lag at which
// their loudness envelopes (the mean magnitude of each short bin of the
// sound) agree best, found by cross-correlation through the FFT. A clap, a
// door, a word: any sharp change of loudness both heard lines them up.
#pragma once

#include <cstddef>
#include <vector>

struct sound_offset {
  bool found = false;
  double seconds = 0;    // the left recording's moment comes this much after the right's
  double agreement = 0;  // the normalised correlation at the best lag, 0 to 1
  double runner_up = 0;  // the best away from it: how clearly it stands out
};

// left and right: envelopes of bin_seconds bins from each start; lags up
// to most_seconds either way are tried.
sound_offset find_sound_offset(const std::vector<float>& left, const std::vector<float>& right,
                               double bin_seconds, double most_seconds);
