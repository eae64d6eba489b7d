// The library's side of films: the module (anaglyph-video.so) is loaded the
// first time a film is met, from beside the program or from its library
// folder, and each call goes through its table. A picture is known by its
// first bytes before any of that.
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "film.h"
#include "film_module.h"

#ifndef ANAGLYPH_VIDEO_MODULE_DIR
#define ANAGLYPH_VIDEO_MODULE_DIR ""
#endif

namespace {

constexpr const char* module_name = "anaglyph-video.so";

// The first bytes of the pictures the image library reads itself: PNM,
// JPEG, PNG, and a HEIF's ftyp box (a film's ftyp names other brands).
bool starts_as_picture(const unsigned char* b, size_t n) {
  if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return true;
  if (n >= 2 && b[0] == 0xff && b[1] == 0xd8) return true;
  if (n >= 2 && b[0] == 0x89 && b[1] == 'P') return true;
  if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0)
    for (const char* brand : {"heic", "heix", "mif1", "msf1", "heim", "heis", "avif"})
      if (std::memcmp(b + 8, brand, 4) == 0) return true;
  return false;
}

// The folder of the running program.
std::string program_folder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(path, static_cast<size_t>(slash - path)) : "";
}

struct loaded_module {
  const film_api* api = nullptr;
  std::string why;  // why it could not be loaded
};

// The folder of the shared object this code is in (libanaglyph, where the
// module lies beside it or in its anaglyph folder), or "".
std::string library_folder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&film_module_folders), &info) == 0 ||
      info.dli_fname == nullptr)
    return "";
  const char* slash = std::strrchr(info.dli_fname, '/');
  return slash != nullptr ? std::string(info.dli_fname, static_cast<size_t>(slash - info.dli_fname))
                          : "";
}

loaded_module load_module() {
  loaded_module m;
  if (std::strlen(ANAGLYPH_VIDEO_MODULE_DIR) == 0) {
    m.why = "this build reads no films (the ffmpeg libraries were missing)";
    return m;
  }
  std::vector<std::string> folders;
  const std::string library = library_folder();
  if (!library.empty()) folders = {library, library + "/anaglyph"};
  for (const std::string& folder : film_module_folders(program_folder())) folders.push_back(folder);
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + module_name;
    if (::access(path.c_str(), R_OK) != 0) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      m.why = std::string("cannot load ") + path + ": " + (error != nullptr ? error : "");
      return m;
    }
    auto get = reinterpret_cast<const film_api* (*)()>(::dlsym(handle, "anaglyph_film_api"));
    const film_api* api = get != nullptr ? get() : nullptr;
    if (api == nullptr || api->version != film_api_version) {
      m.why = path + " is not this program's film module";
      return m;
    }
    m.api = api;
    return m;
  }
  m.why = std::string("films need ") + module_name + ", which is not beside the program";
  return m;
}

// Loaded once for the process, as dlopen loads it (the first call makes
// it, on whichever thread).
const loaded_module& module() {
  static const loaded_module m = load_module();
  return m;
}

}  // namespace

std::vector<std::string> film_module_folders(const std::string& program_folder) {
  std::vector<std::string> folders;
  // A program whose own place is unknown (no /proc) looks in the install
  // folder alone, never at the root of the file system.
  if (!program_folder.empty()) {
    folders.push_back(program_folder);
    folders.push_back(program_folder + "/../lib/anaglyph");
  }
  if (std::strlen(ANAGLYPH_VIDEO_MODULE_DIR) > 0) folders.emplace_back(ANAGLYPH_VIDEO_MODULE_DIR);
  return folders;
}

bool video_built_in() { return std::strlen(ANAGLYPH_VIDEO_MODULE_DIR) > 0; }

const char* video_formats() {
  if (!video_built_in()) return "no films (the ffmpeg libraries were missing)";
  const loaded_module& m = module();
  return m.api != nullptr ? m.api->formats() : "no films: the film module is missing";
}

const char* why_no_films() {
  const loaded_module& m = module();
  return m.api != nullptr ? nullptr : m.why.c_str();
}

bool names_a_film(const char* name) {
  const char* dot = std::strrchr(name, '.');
  const char* slash = std::strrchr(name, '/');
  if (dot == nullptr || (slash != nullptr && dot < slash)) return false;
  for (const char* extension : {".mkv", ".mp4", ".m4v", ".mov", ".webm", ".avi"})
    if (strcasecmp(dot, extension) == 0) return true;
  return false;
}

bool is_film(const char* name) {
  // Only a regular file: a pipe's first bytes, once read, are gone.
  struct stat info;
  if (::stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char first[16];
  const ssize_t n = ::read(fd, first, sizeof first);
  ::close(fd);
  if (n <= 0 || starts_as_picture(first, static_cast<size_t>(n))) return false;
  const loaded_module& m = module();
  return m.api != nullptr && m.api->is_film(name);
}

std::string why_not_a_film(const char* name) {
  struct stat info;
  if (::stat(name, &info) != 0)
    return std::string("cannot open ") + name + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "";
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  unsigned char first[16];
  const ssize_t n = fd >= 0 ? ::read(fd, first, sizeof first) : -1;
  if (fd >= 0) ::close(fd);
  if (n > 0 && starts_as_picture(first, static_cast<size_t>(n))) return "";
  const loaded_module& m = module();
  if (m.api == nullptr) return std::string(name) + " is not a picture, and " + m.why;
  std::string why;
  m.api->why_not_a_film(name, &why);
  return why;
}

namespace {

// The module's table, or a failure that says why there is none.
pm_status film_api_for(pm_context* ctx, const char* name, const film_api** api) {
  const loaded_module& m = module();
  *api = m.api;
  if (m.api == nullptr)
    return pm_fail(ctx, pm_unsupported, "%s is a film, but %s", name, m.why.c_str());
  return pm_ok;
}

}  // namespace

pm_status open_film_source(pm_context* ctx, const char* name, const film_reading& reading,
                           film_source** source) {
  const film_api* api = nullptr;
  if (const pm_status s = film_api_for(ctx, name, &api); s != pm_ok) return s;
  return api->open_source(ctx, name, reading, source);
}

pm_status open_film_stream(film_source* source, pm_stream** stream) {
  return module().api->open_stream(source, stream);
}

film_facts film_facts_of(film_source* source) { return module().api->facts(source); }

pm_status check_films_agree(const film_source* left, const film_source* right) {
  return module().api->check_agree(left, right);
}

pm_status finish_film_source(film_source* source) { return module().api->finish_source(source); }

pm_status open_film_sink(pm_context* ctx, pm_stream* file, const char* name, film_source* source,
                         const film_source* sound, const film_settings& settings, film_sink** sink,
                         pm_stream** frames) {
  const film_api* api = nullptr;
  if (const pm_status s = film_api_for(ctx, name, &api); s != pm_ok) return s;
  return api->open_sink(ctx, file, name, source, sound, settings, sink, frames);
}

pm_status finish_film_sink(film_sink* sink) { return module().api->finish_sink(sink); }

void abandon_film_sink(film_sink* sink) { module().api->abandon_sink(sink); }

pm_status film_sound_envelope(pm_context* ctx, const char* name, double seconds, double bin_seconds,
                              std::vector<float>* envelope) {
  const film_api* api = nullptr;
  if (const pm_status s = film_api_for(ctx, name, &api); s != pm_ok) return s;
  return api->sound_envelope(ctx, name, seconds, bin_seconds, envelope);
}
