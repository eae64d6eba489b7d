/*
 * Passes bytes between two threads through a ring in memory, looked up by the descriptor number of
 * either end. Opening claims a slot in a fixed table guarded by one mutex for all channels. Reads
 * and writes find the slot, wait on its conditions for bytes or room, copy with the mutex
 * released, then retake it to publish the new position. The ring is freed when the second end
 * closes.
 */
#include "reports/descriptor_channel.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct channel {
  int read_fd = -1, write_fd = -1;
  unsigned char* ring = nullptr;
  size_t capacity = 0;
  // Guarded by lock. Bytes lie in ring[start, start + count), wrapping; the
  // writer alone adds past them and the reader alone takes from start, so
  // each copies outside the lock.
  size_t start = 0, count = 0;
  bool reader_gone = false, writer_gone = false;
  pthread_cond_t can_read = PTHREAD_COND_INITIALIZER, can_write = PTHREAD_COND_INITIALIZER;
};

// A run has at most two films in and one out.
constexpr int most_channels = 4;
channel channels[most_channels];
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Whether any channel is open: the one check a plain descriptor pays.
std::atomic<int> open_channels{0};

// The channel fd is an end of, under lock; *reading says which end.
channel* find_locked(int fd, bool* reading) {
  // A closed end is stored as -1, so a negative fd must not reach the comparison.
  if (fd < 0) return nullptr;
  for (channel& c : channels) {
    if (c.ring == nullptr) continue;
    if (c.read_fd == fd || c.write_fd == fd) {
      *reading = c.read_fd == fd;
      return &c;
    }
  }
  return nullptr;
}

struct held {
  held() { pthread_mutex_lock(&lock); }
  ~held() { pthread_mutex_unlock(&lock); }
  held(const held&) = delete;
  held& operator=(const held&) = delete;
};

}  // namespace

bool channel_open(size_t capacity, int* read_end, int* write_end) {
  auto* ring = static_cast<unsigned char*>(std::malloc(capacity));
  if (ring == nullptr) {
    errno = ENOMEM;
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::free(ring);
    return false;
  }
  held h;
  for (channel& c : channels) {
    if (c.ring != nullptr) continue;
    c.read_fd = fds[0];
    c.write_fd = fds[1];
    c.ring = ring;
    c.capacity = capacity;
    c.start = c.count = 0;
    c.reader_gone = c.writer_gone = false;
    *read_end = fds[0];
    *write_end = fds[1];
    ++open_channels;
    return true;
  }
  ::close(fds[0]);
  ::close(fds[1]);
  std::free(ring);
  // Set after the closes and the free, which may change errno themselves.
  errno = EMFILE;
  return false;
}

bool channel_is(int fd) {
  if (open_channels.load(std::memory_order_acquire) == 0) return false;
  held h;
  bool reading = false;
  return find_locked(fd, &reading) != nullptr;
}

ssize_t channel_read(int fd, void* to, size_t length) {
  pthread_mutex_lock(&lock);
  bool reading = false;
  channel* c = find_locked(fd, &reading);
  if (c == nullptr || !reading) {
    pthread_mutex_unlock(&lock);
    errno = EBADF;
    return -1;
  }
  while (c->count == 0 && !c->writer_gone) pthread_cond_wait(&c->can_read, &lock);
  const size_t at = c->start;
  // Stops at the ring's end instead of wrapping: with capacity 8, start 6 and count 5, a read of 5
  // gives 2 bytes and the next starts at 0. Once the writer is gone, leftover bytes still come
  // first; then count 0 makes n 0, the end of file.
  const size_t n = std::min({length, c->count, c->capacity - at});
  pthread_mutex_unlock(&lock);
  std::memcpy(to, c->ring + at, n);
  pthread_mutex_lock(&lock);
  c->start = (at + n) % c->capacity;
  c->count -= n;
  pthread_cond_signal(&c->can_write);
  pthread_mutex_unlock(&lock);
  return static_cast<ssize_t>(n);
}

bool channel_write_fully(int fd, const void* data, size_t length) {
  const auto* from = static_cast<const unsigned char*>(data);
  pthread_mutex_lock(&lock);
  bool reading = true;
  channel* c = find_locked(fd, &reading);
  if (c == nullptr || reading) {
    pthread_mutex_unlock(&lock);
    errno = EBADF;
    return false;
  }
  while (length > 0) {
    while (c->count == c->capacity && !c->reader_gone) pthread_cond_wait(&c->can_write, &lock);
    if (c->reader_gone) {
      pthread_mutex_unlock(&lock);
      errno = EPIPE;
      return false;
    }
    const size_t at = (c->start + c->count) % c->capacity;
    // Takes one contiguous run a pass: with capacity 8, start 6 and count 1, 4 bytes go as 1 at
    // position 7, then 3 at position 0.
    const size_t n = std::min({length, c->capacity - c->count, c->capacity - at});
    pthread_mutex_unlock(&lock);
    std::memcpy(c->ring + at, from, n);
    pthread_mutex_lock(&lock);
    // Counted only after the copy, so the reader never takes bytes not yet written.
    c->count += n;
    pthread_cond_signal(&c->can_read);
    from += n;
    length -= n;
  }
  pthread_mutex_unlock(&lock);
  return true;
}

void channel_close(int fd) {
  unsigned char* freed = nullptr;
  {
    held h;
    bool reading = false;
    channel* c = find_locked(fd, &reading);
    if (c == nullptr) return;
    if (reading) {
      c->reader_gone = true;
      // Cleared before ::close below, since the system may give the number out again at once and
      // channel_is must not match it.
      c->read_fd = -1;
      pthread_cond_signal(&c->can_write);
    } else {
      c->writer_gone = true;
      c->write_fd = -1;
      pthread_cond_signal(&c->can_read);
    }
    // Until both ends are closed the ring stays, so a reader can drain what a departed writer
    // left.
    if (c->reader_gone && c->writer_gone) {
      freed = c->ring;
      c->ring = nullptr;
      --open_channels;
    }
  }
  ::close(fd);
  std::free(freed);
}
