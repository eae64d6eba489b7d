#include <cstdlib>

#include "run.h"

int main(int argc, char** argv) { std::exit(run_anaglyph(argc, argv)); }
