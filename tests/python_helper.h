// The tests' Python helpers (reference models and peers written with numpy,
// OpenCV and Pillow), run as processes by the system's Python, whose
// packages CI installs from Debian.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"

inline const std::string python = "/usr/bin/python3";

// Whether the system's Python can import modules ("cv2, numpy").
inline bool python_imports(const std::string& modules) {
  return ::access(python.c_str(), X_OK) == 0 &&
         run_process(python, {"-c", "import " + modules}).exit_status == 0;
}

// What the helper script prints for args; a helper that fails is a test
// failure.
inline std::string python_helper_says(const std::string& helper,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> all = {helper};
  all.insert(all.end(), args.begin(), args.end());
  process_result r = run_process(python, all);
  EXPECT_EQ(r.exit_status, 0) << args[0] << ": " << r.err;
  return r.out;
}
