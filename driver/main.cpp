#include <malloc.h>

#include <cstdlib>

#include "run.h"

int main(int argc, char** argv) {
  // The run allocates its rows before its threads work, never in a loop:
  // one malloc arena for each thread would only reserve 64 MiB of address
  // space apiece, which a limit on it (ulimit -v) then lacks.
  mallopt(M_ARENA_MAX, 2);
  std::exit(run_anaglyph(argc, argv));
}
