// The ffmpeg libraries' messages: each AVCodecContext and AVFormatContext of
// a film is given an opaque pointer to its log_target, and the messages of
// such a context become warnings of the run's context, said once each (a
// decoder's errors are counted as damage instead, and said in one warning
// when the film is done). A message of any other context (a library's own,
// without a film) is not printed: the run says what went wrong itself.
#include <cstdio>
#include <cstring>

#include "film_parts.h"

extern "C" {
#include <libavutil/log.h>
}

namespace film_module {

namespace {

// The target of the context a message comes from, if it has one.
const log_target* target_of(void* avcl) {
  if (avcl == nullptr) return nullptr;
  const AVClass* kind = *static_cast<AVClass**>(avcl);
  if (kind == nullptr || kind->class_name == nullptr) return nullptr;
  if (std::strcmp(kind->class_name, "AVCodecContext") == 0)
    return static_cast<const log_target*>(static_cast<AVCodecContext*>(avcl)->opaque);
  if (std::strcmp(kind->class_name, "AVFormatContext") == 0)
    return static_cast<const log_target*>(static_cast<AVFormatContext*>(avcl)->opaque);
  return nullptr;
}

void on_message(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  const log_target* target = target_of(avcl);
  if (target == nullptr || target->context == nullptr) return;
  if (target->errors_seen != nullptr && level <= AV_LOG_ERROR) {
    ++*target->errors_seen;
    return;
  }
  char line[512];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  if (n <= 0) return;
  size_t end = std::strlen(line);
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == ' ')) line[--end] = '\0';
  pm_warn(target->context, "%s: %s", target->name, line);
}

}  // namespace

void route_library_messages() {
  av_log_set_level(AV_LOG_WARNING);
  av_log_set_callback(on_message);
}

}  // namespace film_module
