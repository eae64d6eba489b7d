// Running the anaglyph tool itself as a real process. The build gives every
// test its path as ANAGLYPH_BINARY.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pnm_fixture.h"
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

// The two views as the tool writes them (--output-layout=separate): args
// run with their files written in dir, and read back.
struct tool_views {
  test_image left, right;
};

inline tool_views separate_views(const scratch_dir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--output-layout=separate", "-o", dir.path("v.ppm")});
  const process_result r = run_tool(all);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return {parse_raw_ppm(read_file(dir.path("v_L.ppm"))),
          parse_raw_ppm(read_file(dir.path("v_R.ppm")))};
}
