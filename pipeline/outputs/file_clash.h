// The files a run reads and the files it will write, compared before any is
// written: no output may be one of the inputs, and no two outputs one file,
// whether by the same name, another name for the same folder, a symbolic
// link or a hard link. As cat refuses "input file is output file".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct file_clash {
  bool found = false;
  bool with_input = false;  // the output is an input; else it is another output
  size_t output = 0;        // the output that clashes
  size_t other = 0;         // the input, or the earlier output, it is
};

// The first clash among outputs (in order) with inputs or with an earlier
// output. Inputs that are not regular files (standard input "-", a pipe, a
// device) are never written over and take no part; nor does an output
// that is a device or a FIFO, which holds nothing to lose.
file_clash find_clash(const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs);

// The line that says what the clash is, for a single run's outputs.
std::string clash_message(const file_clash& clash, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs);
