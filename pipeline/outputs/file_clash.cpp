#include "file_clash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace {

// As many links as the system follows in one path before it says ELOOP.
constexpr int most_links_followed = 40;

// What a file is on the disk: the same pair for two names of one file.
struct identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const identity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// A regular file's identity, the links of its name followed.
std::optional<identity> regular_file(const std::string& name) {
  struct stat info;
  if (name == "-" || ::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return identity{info.st_dev, info.st_ino};
}

// The name a write to name creates where the file does not exist yet: the
// links of a chain followed one by one to the name at its end, whose
// folder is then taken whole (realpath), so that two names of one new
// file compare equal. Empty where the folder cannot be found.
std::string new_file_key(const std::string& name) {
  std::string target = name;
  for (int followed = 0; followed < most_links_followed; ++followed) {
    struct stat info;
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n <= 0) return "";
    link.resize(static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    target =
        link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  char* whole = ::realpath(folder.c_str(), nullptr);
  if (whole == nullptr) return "";
  std::string key = std::string(whole) + "/" + base;
  std::free(whole);
  return key;
}

// Whether an output is something written to as it is (a device, a FIFO).
bool written_in_place(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

}  // namespace

file_clash find_clash(const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs) {
  std::vector<std::optional<identity>> read(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) read[i] = regular_file(inputs[i]);
  std::vector<std::optional<identity>> existing(outputs.size());
  std::vector<std::string> keys(outputs.size());
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (outputs[k] == "-" || written_in_place(outputs[k])) continue;
    existing[k] = regular_file(outputs[k]);
    if (!existing[k]) keys[k] = new_file_key(outputs[k]);
    if (existing[k])
      for (size_t i = 0; i < inputs.size(); ++i)
        if (read[i] && *read[i] == *existing[k]) return {true, true, k, i};
    for (size_t j = 0; j < k; ++j) {
      const bool same = existing[k] ? existing[j] && *existing[j] == *existing[k]
                                    : !existing[j] && !keys[k].empty() && keys[j] == keys[k];
      if (same) return {true, false, k, j};
    }
  }
  return {};
}

std::string clash_message(const file_clash& clash, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs) {
  const std::string& output = outputs[clash.output];
  if (!clash.with_input)
    return outputs[clash.other] + " and " + output +
           " are one file: the run would write it twice; give other names";
  const std::string& input = inputs[clash.other];
  if (input == output) return output + ": input file is output file; give the output another name";
  return output + " is " + input +
         ", an input, under another name or through a link: input file is output file; give "
         "the output another name";
}
