// The film module: what the ffmpeg libraries do for the run, in a shared
// object of its own (anaglyph-video.so) that the program loads the first
// time it meets a film, so that a run of pictures never loads the hundred
// libraries libavcodec brings. It calls back into the program's image
// library, whose symbols the program exports.
#pragma once

#include <cstdint>

#include "film_types.h"

struct film_source;
struct film_sink;

// The module's calls, as film.h describes them.
struct film_api {
  int version;  // film_api_version
  const char* (*formats)();
  bool (*is_film)(const char* name);
  film_source* (*start_source)(const char* name, bool keeps_times);
  bool (*has_sound)(const film_source* source);
  void (*check_agree)(const film_source* left, const film_source* right);
  void (*finish_source)(film_source* source);
  film_sink* (*start_sink)(int file, const char* name, const film_source* source,
                           const film_source* sound, const film_settings& settings, int* frames);
  void (*finish_sink)(film_sink* sink);
};

constexpr int film_api_version = 1;

// The one symbol the module exports.
extern "C" const film_api* anaglyph_film_api();

namespace film_module {

const char* video_formats();
bool is_film(const char* name);
film_source* start_film_source(const char* name, bool keeps_times);
bool film_has_sound(const film_source* source);
void check_films_agree(const film_source* left, const film_source* right);
void finish_film_source(film_source* source);
film_sink* start_film_sink(int file, const char* name, const film_source* source,
                           const film_source* sound, const film_settings& settings, int* frames);
void finish_film_sink(film_sink* sink);

}  // namespace film_module
