#include <malloc.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cstdlib>

#include "run.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak checker of a sanitizer tree leaves the codecs' own leaks alone:
// x265 keeps a table it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif
#if defined(__SANITIZE_THREAD__)
// The thread checker of a sanitizer tree cannot see the locks and atomics
// inside the codec libraries, which are built without it; their threads'
// own work is theirs to answer for.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavcodec.so\ncalled_from_lib:libavutil.so\n"
         "called_from_lib:libavformat.so\ncalled_from_lib:libswscale.so\n"
         "called_from_lib:libx264.so\ncalled_from_lib:libx265.so\n"
         "race:libavcodec.so\nrace:libavutil.so\nrace:libavformat.so\n"
         "race:libx264.so\nrace:libx265.so\n";
}
#endif

int main(int argc, char** argv) {
  // The run allocates its rows before its threads work, never in a loop:
  // one malloc arena for each thread would only reserve 64 MiB of address
  // space apiece, which a limit on it (ulimit -v) then lacks.
  mallopt(M_ARENA_MAX, 2);
#if defined(__linux__)
  // No transparent huge pages: a film's encoder asks them for its pool of
  // frames, and the kernel clears each as it is first touched, which cost
  // a 4K film on 2 cores 2 to 4 s of its 10 in the kernel (1 s without).
  // The rows of a picture gain nothing from them either.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
#endif
  std::exit(run_anaglyph(argc, argv));
}
