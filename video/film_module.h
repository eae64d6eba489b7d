// The film module: what the ffmpeg libraries do for the run, in a shared
// object of its own (anaglyph-video.so) that the library loads the first
// time it meets a film, so that a run of pictures never loads the hundred
// libraries libavcodec brings. It calls back into the image library, in
// libanaglyph, which it links.
#pragma once

#include <string>

#include "corvane.h"
#include "film_types.h"

struct film_source;
struct film_sink;

// The module's calls, as film.h describes them.
struct film_api {
  int version;  // film_api_version
  const char* (*formats)();
  bool (*is_film)(const char* name);
  void (*why_not_a_film)(const char* name, std::string* why);
  pm_status (*open_source)(pm_context* ctx, const char* name, const film_reading& reading,
                           film_source** source);
  pm_status (*open_stream)(film_source* source, pm_stream** stream);
  film_facts (*facts)(film_source* source);
  pm_status (*check_agree)(const film_source* left, const film_source* right);
  pm_status (*finish_source)(film_source* source);
  pm_status (*open_sink)(pm_context* ctx, pm_stream* file, const char* name, film_source* source,
                         const film_source* sound, const film_settings& settings, film_sink** sink,
                         pm_stream** frames);
  pm_status (*finish_sink)(film_sink* sink);
  void (*abandon_sink)(film_sink* sink);
  pm_status (*sound_envelope)(pm_context* ctx, const char* name, double seconds, double bin_seconds,
                              std::vector<float>* envelope);
};

constexpr int film_api_version = 6;

// The one symbol the module exports.
extern "C" const film_api* anaglyph_film_api();

namespace film_module {

const char* video_formats();
bool is_film(const char* name);
void why_not_a_film(const char* name, std::string* why);
pm_status open_film_source(pm_context* ctx, const char* name, const film_reading& reading,
                           film_source** source);
pm_status open_film_stream(film_source* source, pm_stream** stream);
film_facts film_facts_of(film_source* source);
pm_status check_films_agree(const film_source* left, const film_source* right);
pm_status finish_film_source(film_source* source);
pm_status open_film_sink(pm_context* ctx, pm_stream* file, const char* name, film_source* source,
                         const film_source* sound, const film_settings& settings, film_sink** sink,
                         pm_stream** frames);
pm_status finish_film_sink(film_sink* sink);
void abandon_film_sink(film_sink* sink);
pm_status sound_envelope(pm_context* ctx, const char* name, double seconds, double bin_seconds,
                         std::vector<float>* envelope);

}  // namespace film_module
