/*
 * Writes whole buffers even to non-blocking descriptors, polling until there is room and then
 * retrying.
 */
#include "descriptor_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool descriptor_would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void descriptor_wait(int fd, short events) {
  pollfd entry{fd, events, 0};
  // No timeout; errors other than EINTR end the wait too.
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

bool descriptor_write_fully(int fd, const void* data, size_t length) {
  const auto* from = static_cast<const unsigned char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, from, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (descriptor_would_block(errno)) {
        descriptor_wait(fd, POLLOUT);
        continue;
      }
      return false;
    }
    // After 4 of 10 bytes, the next turn writes 6.
    from += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}
