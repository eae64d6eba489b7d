// Running the anaglyph tool itself as a real process. The build gives every
// test its path as ANAGLYPH_BINARY.
#pragma once

#include <string>
#include <vector>

#include "process.h"

inline process_result run_tool(const std::vector<std::string>& args,
                               const process_options& options = {}) {
  return run_process(ANAGLYPH_BINARY, args, options);
}
