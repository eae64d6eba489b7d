/*
 * Tries each call first and sleeps in poll only when a sequential read or a write would block, so
 * a ready descriptor costs no extra system call.
 */
#include "files/descriptor_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>


namespace {

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void wait_until_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  // The wait has no timeout. A poll failure other than EINTR ends it too, and the caller's retry
  // then meets the descriptor's state itself.
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

ssize_t descriptor_read(int fd, void* to, size_t length) {
  for (;;) {
    const ssize_t n = ::read(fd, to, length);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (!would_block(errno)) return -1;
    wait_until_ready(fd, POLLIN);
  }
}

ssize_t descriptor_read_at(int fd, void* to, size_t length, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, to, length, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool descriptor_write_fully(int fd, const void* data, size_t length) {
  const auto* from = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, from, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno)) {
        wait_until_ready(fd, POLLOUT);
        continue;
      }
      return false;
    }
    // A pipe may take only part: with 4 of 10 bytes written, the next call starts at byte 4 with 6
    // left.
    from += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int descriptor_close(int fd) { return ::close(fd); }
