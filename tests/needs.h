// What a test needs beyond the build: an outside tool (ImageMagick, Pillow,
// numpy, OpenCV, ffmpeg, GNU parallel, script) or a codec the build may lack
// (JPEG, PNG). A test that is skipped has tested nothing, so where what it
// needs is missing it fails and says what to install; a tree configured with
// -DANAGLYPH_ALLOW_SKIPS=ON (a developer's machine without the tools) skips
// it instead. Skips for what the machine or the build is (root, a processor
// without AVX2, a sanitizer tree) are not this.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "process.h"

#ifdef ANAGLYPH_ALLOW_SKIPS
constexpr bool skips_allowed = true;
#else
constexpr bool skips_allowed = false;
#endif

// Whether the tool reads a format ("JPEG", "PNG"), as --version says:
// "anaglyph 1.0.0 (reads PBM, PGM, PPM, JPEG and MPO; writes ...)".
inline bool format_built_in(const std::string& format) {
  const std::string version = run_process(ANAGLYPH_BINARY, {"--version"}).out;
  const size_t reads = version.find("(reads "), end = version.find(';', reads);
  return reads != std::string::npos &&
         version.substr(reads, end - reads).find(format) != std::string::npos;
}

#define NEED(present, what)                                                              \
  do {                                                                                   \
    if (!(present)) {                                                                    \
      if (skips_allowed) GTEST_SKIP() << (what) << " is missing";                        \
      GTEST_FAIL() << (what)                                                             \
                   << " is missing: tools/install-packages tests installs it (or "       \
                      "configure with -DANAGLYPH_ALLOW_SKIPS=ON to skip what needs it)"; \
    }                                                                                    \
  } while (false)

#define NEED_FORMAT(format) NEED(format_built_in(format), std::string(format) + " in the build")
