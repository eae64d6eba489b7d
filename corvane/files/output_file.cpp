#include "files/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>

#include "files/ending_signals.h"

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

struct output_file {
  char target[PATH_MAX];
  char temporary[PATH_MAX + 32];
  bool pending;       // the temporary name exists and is to be removed on failure
  bool unnamed;       // an O_TMPFILE file, linked in at the end
  char linkable[40];  // its name under /proc/self/fd, to link it by
};

namespace {

// A run has one output, a batch worker one at a time, a program that links
// the library one for each thread it runs a call on. The signal handler
// reads the same table, which is the process's (a signal is); threads
// change it under the lock, with the ending signals held back.
constexpr int pending_limit = 64;
output_file* pending[pending_limit];
volatile sig_atomic_t pending_count = 0;
std::mutex pending_lock;
std::once_flag handlers_installed;

// As many links as the system follows in one path before it says ELOOP.
constexpr int most_links_followed = 40;

// The longest name one folder entry may have.
constexpr size_t longest_entry_name = NAME_MAX;

// Removes what is pending and dies of the same signal, as if uncaught.
void on_signal(int signal_number) {
  for (int i = 0; i < pending_count; ++i)
    if (pending[i] != nullptr && pending[i]->pending) ::unlink(pending[i]->temporary);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_signal_handlers_once() {
  for (int signal_number : ending_signals) {
    struct sigaction current {};
    // A signal the caller ignores (nohup) or handles itself (a program
    // that links the library) stays the caller's.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0)
      continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
  // A file size limit (ulimit -f) makes a write fail with EFBIG, which is
  // reported and cleaned up as any write error, instead of killing the run
  // with its temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
}

void install_signal_handlers() { std::call_once(handlers_installed, install_signal_handlers_once); }

bool pending_full() {
  const std::lock_guard<std::mutex> held(pending_lock);
  return pending_count == pending_limit;
}

void forget(output_file* file) {
  const std::lock_guard<std::mutex> held(pending_lock);
  for (int i = 0; i < pending_count; ++i) {
    if (pending[i] != file) continue;
    pending[i] = pending[pending_count - 1];
    pending_count = pending_count - 1;
    return;
  }
}

// The file a name stands for, as a plain write would reach it: the links of
// a chain followed one by one to the file at its end, which may not exist
// yet. False with errno set: a loop (ELOOP), a name too long.
bool resolve_target(const char* name, char* target) {
  if (std::strlen(name) >= PATH_MAX) return errno = ENAMETOOLONG, false;
  std::snprintf(target, PATH_MAX, "%s", name);
  for (int followed = 0;; ++followed) {
    struct stat info;
    if (::lstat(target, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    if (followed == most_links_followed) return errno = ELOOP, false;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target, link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = '\0';
    // A relative link is read from the folder the link is in.
    const char* slash = std::strrchr(target, '/');
    const int folder =
        link[0] == '/' || slash == nullptr ? 0 : static_cast<int>(slash - target + 1);
    char next[PATH_MAX];
    const int length = std::snprintf(next, sizeof next, "%.*s%s", folder, target, link);
    if (length < 0 || length >= PATH_MAX) return errno = ENAMETOOLONG, false;
    std::memcpy(target, next, static_cast<size_t>(length) + 1);
  }
}

// Where the target's folder ends in its path (0: the current folder).
int folder_length_of(const char* target) {
  const char* slash = std::strrchr(target, '/');
  return slash == nullptr ? 0 : static_cast<int>(slash - target + 1);
}

// What every temporary file of the target starts with: ".NAME.", the name
// cut short where the whole ".NAME.XXXXXX" would not fit in a folder entry.
void temporary_prefix(const char* target, char* prefix, size_t size) {
  const int folder = folder_length_of(target);
  const char* base = target + folder;
  const size_t room = longest_entry_name - std::strlen("..XXXXXX");
  std::snprintf(prefix, size, "%.*s.%.*s.", folder, target,
                static_cast<int>(std::min(std::strlen(base), room)), base);
}

// Six letters that differ from call to call and from process to process.
void fill_random_letters(char* at) {
  static std::atomic<unsigned long> counter{0};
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

// A file without a name in the target's folder, and the name to link it
// in by; -1 where the system or the file system has none (and where
// /proc is not there to link it through).
int open_unnamed(output_file* f, mode_t mode) {
#if defined(O_TMPFILE)
  const int folder = folder_length_of(f->target);
  char folder_name[PATH_MAX];
  std::snprintf(folder_name, sizeof folder_name, "%.*s", folder, f->target);
  int fd;
  do {
    fd = ::open(folder > 0 ? folder_name : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  std::snprintf(f->linkable, sizeof f->linkable, "/proc/self/fd/%d", fd);
  struct stat info;
  if (::stat(f->linkable, &info) != 0) {
    ::close(fd);
    return -1;
  }
  f->unnamed = true;
  return fd;
#else
  (void)f;
  (void)mode;
  return -1;
#endif
}

// Names the temporary file: prefix and six letters, made with make_file
// until a name is free; each taken name is listed as pending first, so that
// a signal meanwhile removes it.
template <typename make_file_t>
bool name_temporary(output_file* f, const char* prefix, make_file_t make_file) {
  const ending_signals_held held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(f->temporary, sizeof f->temporary, "%sXXXXXX", prefix);
    fill_random_letters(f->temporary + std::strlen(f->temporary) - 6);
    const std::lock_guard<std::mutex> lock(pending_lock);
    if (pending_count == pending_limit) return errno = EMFILE, false;
    if (make_file(f->temporary)) {
      f->pending = true;
      // The slot first, then the count: the handler never reads an empty slot.
      pending[pending_count] = f;
      pending_count = pending_count + 1;
      return true;
    }
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

// A hidden file of its own name beside the target.
int open_named(output_file* f, const char* prefix, mode_t mode) {
  int fd = -1;
  name_temporary(f, prefix, [&](const char* name) {
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd >= 0;
  });
  return fd;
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
    std::snprintf(error, error_size, "cannot write %s: %s", name, std::strerror(errno));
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
  // Replaced only where it could have been written: what the user running
  // the tool (the real user, as access(2) asks) may not write stays.
  if (exists && ::access(f->target, W_OK) != 0) {
    std::snprintf(error, error_size, "cannot write %s: %s", name, std::strerror(errno));
    std::free(f);
    return -1;
  }
  if (pending_full()) {
    std::free(f);
    std::snprintf(error, error_size, "cannot create %s: too many outputs open", name);
    return -1;
  }
  install_signal_handlers();
  char prefix[PATH_MAX + 8];
  temporary_prefix(f->target, prefix, sizeof prefix);
  // A new file gets what any fresh file would (the umask applies); a
  // replaced one keeps its permission bits, set before a byte is written.
  const mode_t mode = exists ? 0600 : 0666;
  int fd = open_unnamed(f, mode);
  if (fd < 0) fd = open_named(f, prefix, mode);
  if (fd < 0) {
    std::snprintf(error, error_size, "cannot create %s: %s", name, std::strerror(errno));
    std::free(f);
    return -1;
  }
  if (exists) ::fchmod(fd, info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
  *file = f;
  return fd;
}

bool output_file_commit(output_file* file, int fd, char* error, size_t error_size) {
  // An unnamed file gets a temporary name now, while it is still open.
  if (file->unnamed) {
    char prefix[PATH_MAX + 8];
    temporary_prefix(file->target, prefix, sizeof prefix);
    const bool linked = name_temporary(file, prefix, [&](const char* name) {
      return ::linkat(AT_FDCWD, file->linkable, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
    });
    if (!linked) {
      std::snprintf(error, error_size, "cannot create %s: %s", file->target, std::strerror(errno));
      ::close(fd);
      output_file_discard(file);
      return false;
    }
  }
  // A file system may say only now that the bytes could not be written.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    std::snprintf(error, error_size, "error writing %s: %s", file->target, std::strerror(errno));
    output_file_discard(file);
    return false;
  }
  bool renamed;
  {
    const ending_signals_held held;
    renamed = ::rename(file->temporary, file->target) == 0;
    if (!renamed) {
      std::snprintf(error, error_size, "cannot replace %s: %s", file->target, std::strerror(errno));
      ::unlink(file->temporary);
    }
    file->pending = false;
    forget(file);
  }
  std::free(file);
  return renamed;
}

void output_file_discard(output_file* file) {
  {
    const ending_signals_held held;
    if (file->pending) ::unlink(file->temporary);
    file->pending = false;
    forget(file);
  }
  std::free(file);
}

void output_file_discard_all() {
  const ending_signals_held held;
  const std::lock_guard<std::mutex> lock(pending_lock);
  // The records stay with their streams, which free them.
  while (pending_count > 0) {
    output_file* file = pending[pending_count - 1];
    ::unlink(file->temporary);
    file->pending = false;
    pending_count = pending_count - 1;
  }
}

void pm_removeleftovers(const char* name) {
  char target[PATH_MAX];
  if (!resolve_target(name, target)) return;
  char prefix[PATH_MAX + 8];
  temporary_prefix(target, prefix, sizeof prefix);
  const int folder = folder_length_of(target);
  const char* entry_prefix = prefix + folder;
  const size_t entry_prefix_length = std::strlen(entry_prefix);
  char folder_name[PATH_MAX];
  std::snprintf(folder_name, sizeof folder_name, "%.*s", folder, target);
  DIR* dir = ::opendir(folder > 0 ? folder_name : ".");
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strlen(entry->d_name) != entry_prefix_length + 6 ||
        std::strncmp(entry->d_name, entry_prefix, entry_prefix_length) != 0)
      continue;
    char path[PATH_MAX + sizeof entry->d_name];
    std::snprintf(path, sizeof path, "%s%s", folder_name, entry->d_name);
    ::unlink(path);
  }
  ::closedir(dir);
}
