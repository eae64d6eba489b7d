/*
 * Gathers the module's functions into one constant table and hands out its address through a
 * single C function.
 */
#include "film_module.h"

namespace {

// Filled by position, so the entries keep film_api's field order; the loader compares only the
// version before calling through it.
constexpr film_api api = {film_api_version,
                          film_module::video_formats,
                          film_module::is_film,
                          film_module::why_not_a_film,
                          film_module::open_film_source,
                          film_module::open_film_stream,
                          film_module::film_facts_of,
                          film_module::check_films_agree,
                          film_module::finish_film_source,
                          film_module::open_film_sink,
                          film_module::finish_film_sink,
                          film_module::abandon_film_sink,
                          film_module::sound_envelope};

}  // namespace

// Unmangled and visible, because the loader finds it with dlsym by this exact name.
extern "C" __attribute__((visibility("default"))) const film_api* anaglyph_film_api() {
  return &api;
}
