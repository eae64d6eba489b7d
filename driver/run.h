// The whole run of the anaglyph tool.
#pragma once

// Reads the left and right views named by argv[1] and argv[2], with the
// optional offset argv[3] (30 when absent), and writes their anaglyph as a
// PPM image on standard output (or the -o file, replaced only once it was
// written whole). Returns 0 when the output was written whole; every failure
// is reported by the image library, which ends the process.
int run_anaglyph(int argc, char** argv);
