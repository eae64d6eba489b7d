#include "batch_notes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A record separator starts the note: no report line holds one, since the
// library makes every report printable.
constexpr char note_start[] =
    "\x1e"
    "depth=";

}  // namespace

void note_depth_for_batch(double depth) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%s%.6f\n", note_start, depth);
  if (n > 0 && static_cast<size_t>(n) < sizeof line) {
    // One write, shorter than a pipe's atomic size: never split.
    std::fflush(stderr);
    if (::write(STDERR_FILENO, line, static_cast<size_t>(n)) < 0) return;
  }
}

double take_depth_note(std::string* said) {
  double depth = -1;
  size_t at;
  while ((at = said->find(note_start)) != std::string::npos) {
    const size_t end = said->find('\n', at);
    const std::string value =
        said->substr(at + sizeof note_start - 1, end == std::string::npos ? end : end - at);
    depth = std::strtod(value.c_str(), nullptr);
    said->erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }
  return depth;
}
