/*
 * Loads libheif at run time and resolves its calls by name, once per process. The first call of
 * heif_library does the work under call_once; later calls, from whichever thread, get the same
 * table or the same stored reason, and a failed load is not tried again.
 */
#include "heif/heif_library.h"

#ifdef CORVANE_WITH_HEIF

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

// The soname the build's libheif-dev links against.
constexpr const char* library_name = "libheif.so.1";

struct loaded {
  heif_calls calls{};
  bool usable = false;
  std::string why;
};

loaded& library() {
  static loaded l;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      l.why = error != nullptr ? error : library_name;
      return;
    }
#define CORVANE_HEIF_LOOK_UP(name)                                            \
  l.calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (l.calls.name == nullptr) {                                              \
    l.why = std::string(library_name) + " has no " #name;                     \
    return;                                                                   \
  }
    CORVANE_HEIF_CALLS(CORVANE_HEIF_LOOK_UP)
#undef CORVANE_HEIF_LOOK_UP
    l.calls.heif_init(nullptr);
    // Set last, after heif_init: a lookup that returned early leaves a partly filled table, which
    // heif_library then withholds.
    l.usable = true;
  });
  return l;
}

}  // namespace

const heif_calls* heif_library(const char** why) {
  loaded& l = library();
  if (!l.usable && why != nullptr) *why = l.why.c_str();
  return l.usable ? &l.calls : nullptr;
}

#endif
