// The command line of the anaglyph tool.
#pragma once

// Reads the options and operands of argv (the left and right views, with
// the optional offset argv[3], 30 when absent, or the files of a batch) and
// runs the pair, the films or the batch they describe: the anaglyph as a
// PPM image on standard output (or the -o file, replaced only once it was
// written whole). Returns 0 when the output was written whole; a failure is
// its line on standard error and exit status 1.
int run_anaglyph(int argc, char** argv);
