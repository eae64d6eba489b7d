#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

struct output_file {
  char target[PATH_MAX];
  char temporary[PATH_MAX + 32];
  bool pending;
};

namespace {

// A run has one output, a batch worker one at a time; a few slots leave
// room. The signal handler reads the same table.
constexpr int pending_limit = 8;
output_file* pending[pending_limit];
volatile sig_atomic_t pending_count = 0;
bool handlers_installed = false;

// Removes what is pending and dies of the same signal, as if uncaught.
void on_signal(int signal_number) {
  for (int i = 0; i < pending_count; ++i)
    if (pending[i] != nullptr && pending[i]->pending) ::unlink(pending[i]->temporary);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_signal_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

void forget(output_file* file) {
  for (int i = 0; i < pending_count; ++i) {
    if (pending[i] != file) continue;
    pending[i] = pending[pending_count - 1];
    pending_count = pending_count - 1;
    return;
  }
}

// The file a name stands for: a symbolic link's target, resolved; a name
// that does not exist yet stands for itself.
bool resolve_target(const char* name, char* target) {
  char resolved[PATH_MAX];
  if (::realpath(name, resolved) != nullptr) {
    std::snprintf(target, PATH_MAX, "%s", resolved);
    return true;
  }
  struct stat info;
  if (::lstat(name, &info) == 0 && S_ISLNK(info.st_mode)) {
    // A link to a file not made yet: the link's own target, beside it.
    char link[PATH_MAX];
    const ssize_t n = ::readlink(name, link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = '\0';
    const char* slash = std::strrchr(name, '/');
    const int folder = link[0] == '/' || slash == nullptr ? 0 : static_cast<int>(slash - name + 1);
    const int length = std::snprintf(target, PATH_MAX, "%.*s%s", folder, name, link);
    return length > 0 && length < PATH_MAX;
  }
  if (std::strlen(name) >= PATH_MAX) return false;
  std::snprintf(target, PATH_MAX, "%s", name);
  return true;
}

// Six letters that differ from call to call and from process to process.
void fill_random_letters(char* at) {
  static unsigned long counter = 0;
  unsigned long long bits = static_cast<unsigned long long>(::getpid()) * 2654435761u ^
                            static_cast<unsigned long long>(std::time(nullptr)) << 20 ^
                            static_cast<unsigned long long>(++counter) * 40503u;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  bits ^= static_cast<unsigned long long>(now.tv_nsec) << 7;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int i = 0; i < 6; ++i) {
    at[i] = letters[bits % 62];
    bits = bits / 62 ^ (bits << 13);
  }
}

}  // namespace

int output_file_open(const char* name, output_file** file, char* error, size_t error_size) {
  *file = nullptr;
  auto* f = static_cast<output_file*>(std::calloc(1, sizeof(output_file)));
  if (f == nullptr) {
    std::snprintf(error, error_size, "out of memory: cannot open %s", name);
    return -1;
  }
  if (!resolve_target(name, f->target)) {
    std::snprintf(error, error_size, "cannot create %s: %s", name, std::strerror(ENAMETOOLONG));
    std::free(f);
    return -1;
  }
  struct stat info;
  const bool exists = ::stat(f->target, &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    std::snprintf(error, error_size, "cannot write %s: it is a directory", name);
    std::free(f);
    return -1;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a FIFO holds nothing to keep: written to as it is.
    std::free(f);
    int fd;
    do {
      fd = ::open(name, O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) std::snprintf(error, error_size, "cannot write %s: %s", name, std::strerror(errno));
    return fd;
  }
  const char* slash = std::strrchr(f->target, '/');
  const int folder_length = slash == nullptr ? 0 : static_cast<int>(slash - f->target + 1);
  const char* base = f->target + folder_length;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::snprintf(f->temporary, sizeof f->temporary, "%.*s.%s.XXXXXX", folder_length, f->target,
                  base);
    fill_random_letters(f->temporary + std::strlen(f->temporary) - 6);
    // A new file gets what any fresh file would (the umask applies); a
    // replaced one keeps its permission bits, set before a byte is written.
    fd = ::open(f->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) {
    std::snprintf(error, error_size, "cannot create %s: %s", name, std::strerror(errno));
    std::free(f);
    return -1;
  }
  if (exists) ::fchmod(fd, info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
  if (pending_count == pending_limit) {
    ::close(fd);
    ::unlink(f->temporary);
    std::free(f);
    std::snprintf(error, error_size, "cannot create %s: too many outputs open", name);
    return -1;
  }
  f->pending = true;
  pending[pending_count] = f;
  pending_count = pending_count + 1;
  install_signal_handlers();
  *file = f;
  return fd;
}

bool output_file_commit(output_file* file, char* error, size_t error_size) {
  const bool renamed = ::rename(file->temporary, file->target) == 0;
  if (!renamed) {
    std::snprintf(error, error_size, "cannot replace %s: %s", file->target, std::strerror(errno));
    ::unlink(file->temporary);
  }
  file->pending = false;
  forget(file);
  std::free(file);
  return renamed;
}

void output_file_discard(output_file* file) {
  if (file->pending) ::unlink(file->temporary);
  file->pending = false;
  forget(file);
  std::free(file);
}

void output_file_discard_all() {
  // The records stay with their streams, which free them.
  while (pending_count > 0) {
    output_file* file = pending[pending_count - 1];
    ::unlink(file->temporary);
    file->pending = false;
    pending_count = pending_count - 1;
  }
}
