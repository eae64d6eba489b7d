// Running the anaglyph tool itself as a real process. The build gives every
// test its path as ANAGLYPH_BINARY.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

inline process_result run_tool(const std::vector<std::string>& args,
                               const process_options& options = {}) {
  return run_process(ANAGLYPH_BINARY, args, options);
}

// A run refused as the tool refuses what cannot be: status 1, nothing on
// standard output, and its one line.
inline void expect_refused(const std::vector<std::string>& args, const std::string& said) {
  const process_result r = run_tool(args);
  EXPECT_EQ(r.exit_status, 1) << said;
  EXPECT_EQ(r.out, "") << said;
  EXPECT_EQ(r.err, "anaglyph: " + said + "\n");
}
