// The program's side of films: the module (anaglyph-video.so) is loaded the
// first time a film is met, from beside the program or from its library
// folder, and each call goes through its table. A picture is known by its
// first bytes before any of that.
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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
  bool tried = false;
};

// Loaded once; the program's own state, like the image library's.
loaded_module& module() {
  static loaded_module m;
  if (m.tried) return m;
  m.tried = true;
  if (std::strlen(ANAGLYPH_VIDEO_MODULE_DIR) == 0) {
    m.why = "this build reads no films (the ffmpeg libraries were missing)";
    return m;
  }
  for (const std::string& folder : film_module_folders(program_folder())) {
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

const film_api& api_or_fail(const char* name) {
  loaded_module& m = module();
  if (m.api == nullptr) pm_errorf("%s is a film, but %s", name, m.why.c_str());
  return *m.api;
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
  loaded_module& m = module();
  return m.api != nullptr ? m.api->formats() : "no films: the film module is missing";
}

const char* why_no_films() {
  loaded_module& m = module();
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
  loaded_module& m = module();
  return m.api != nullptr && m.api->is_film(name);
}

film_source* start_film_source(const char* name, bool keeps_times) {
  return api_or_fail(name).start_source(name, keeps_times);
}

bool film_has_sound(const film_source* source) { return module().api->has_sound(source); }

void check_films_agree(const film_source* left, const film_source* right) {
  module().api->check_agree(left, right);
}

void finish_film_source(film_source* source) { module().api->finish_source(source); }

film_sink* start_film_sink(int file, const char* name, const film_source* source,
                           const film_source* sound, const film_settings& settings, int* frames) {
  return api_or_fail(name).start_sink(file, name, source, sound, settings, frames);
}

void finish_film_sink(film_sink* sink) { module().api->finish_sink(sink); }
