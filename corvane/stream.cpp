// Opening, buffering and closing streams, and the library's list of them.
#include "stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs.h"
#include "descriptor_io.h"
#include "report.h"

namespace {

pm_stream* open_streams = nullptr;
pm_stream* standard_output = nullptr;
bool standard_input_taken = false;

pm_stream* new_stream(int fd, bool is_output, const char* name) {
  // calloc leaves every flag, count and codec pointer zero, which the rest of the code takes as
  // not set yet.
  auto* s = static_cast<pm_stream*>(std::calloc(1, sizeof(pm_stream)));
  void* memory = nullptr;
  if (posix_memalign(&memory, pm_page_size, pm_read_head + pm_stream_buffer_size) != 0)
    memory = nullptr;
  auto* buffer = static_cast<unsigned char*>(memory);
  if (s == nullptr || buffer == nullptr) {
    std::free(s);
    std::free(buffer);
    // Descriptors 0 to 2 belong to the process and stay open even when the stream cannot be made.
    if (fd > STDERR_FILENO) ::close(fd);
    pm_fail("out of memory: cannot allocate a stream buffer for %s", name);
  }
  s->fd = fd;
  s->is_output = is_output;
  s->buffer = buffer;
  // An input starts empty at the read head, so its first read lands on a page boundary.
  if (!is_output) s->begin = s->end = pm_read_head;
  std::snprintf(s->name, sizeof s->name, "%s", name);
  s->next_open = open_streams;
  open_streams = s;
  return s;
}

// Frees the stream and takes it off the list, but neither flushes nor closes its descriptor;
// pm_close does both beforehand.
void unlink_stream(pm_stream* s) {
  // The codec goes first, while the stream it is handed still exists.
  if (s->codec_end != nullptr) s->codec_end(s);
  for (pm_stream** link = &open_streams; *link != nullptr; link = &(*link)->next_open) {
    if (*link == s) {
      *link = s->next_open;
      break;
    }
  }
  // Forgotten here, so that a later pm_stdout makes a new stream instead of returning freed
  // memory.
  if (s == standard_output) standard_output = nullptr;
  std::free(s->buffer);
  std::free(s);
}

}  // namespace

// Copies all of standard input to a nameless temporary file and returns a /proc path to it.
// Opening that path gives a fresh position at the start, so it can be read repeatedly. The name
// sits in a static array that a later call overwrites.
const char* pm_spoolstdin() {
  if (standard_input_taken)
    pm_fail("standard input can be read only once: give '-' for at most one input");
  standard_input_taken = true;
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  // An unnamed file where the system has them; else a name removed at once.
  int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/anaglyph-stdin-XXXXXX", folder);
    fd = ::mkostemp(pattern, O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern);
  }
  if (fd < 0)
    pm_fail("cannot make a temporary copy of standard input in %s: %s", folder,
            std::strerror(errno));
  pm_stream* in = new_stream(STDIN_FILENO, false, "standard input");
  for (;;) {
    const size_t available = stream_fill(in, 1);
    if (available == 0) break;
    if (!descriptor_write_fully(fd, in->buffer + in->begin, available))
      pm_fail("cannot write the temporary copy of standard input: %s", std::strerror(errno));
    in->begin = in->end;
  }
  unlink_stream(in);
  static char name[64];
  // fd is deliberately left open: the file has no other name, and this path works only while the
  // descriptor exists.
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return name;
}

pm_stream* pm_openr(const char* name) {
  if (std::strcmp(name, "-") == 0) {
    if (standard_input_taken)
      pm_fail("standard input can be read only once: give '-' for at most one input");
    standard_input_taken = true;
    return new_stream(STDIN_FILENO, false, "standard input");
  }
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) pm_fail("cannot open %s: %s", name, std::strerror(errno));
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  // Opening a directory for reading succeeds and only read would fail, so it is turned away here
  // with a clearer report.
  if (known && S_ISDIR(info.st_mode)) {
    ::close(fd);
    pm_fail("cannot read %s: it is a directory", name);
  }
  pm_stream* s = new_stream(fd, false, name);
  // When fstat fails the input is treated as not seekable, which also holds for pipes and devices.
  s->seekable = known && S_ISREG(info.st_mode);
  return s;
}

// All callers share one stream, so their output keeps its order in a single buffer.
pm_stream* pm_stdout() {
  if (standard_output == nullptr) {
    standard_output = new_stream(STDOUT_FILENO, true, "standard output");
    // A failed run keeps the rows it finished: reports flush them first.
    report_flush_before_exit(stream_flush_stdout_for_exit);
  }
  return standard_output;
}

pm_stream* pm_openw(const char* name) {
  if (std::strcmp(name, "-") == 0) return pm_stdout();
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) pm_fail("cannot create %s: %s", name, std::strerror(errno));
  return new_stream(fd, true, name);
}

void stream_guard_standard_descriptors() {
  // Going upwards matters: with the lower descriptors already filled, the lowest free one is the
  // one being checked.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open returns the lowest free descriptor, which is fd itself.
    int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool stream_read_exactly(pm_stream* s, unsigned char* to, size_t length) {
  while (length > 0) {
    const size_t available = stream_fill(s, 1);
    if (available == 0) return false;
    const size_t piece = available < length ? available : length;
    std::memcpy(to, s->buffer + s->begin, piece);
    s->begin += piece;
    to += piece;
    length -= piece;
  }
  return true;
}

// With 5 bytes left and 8 needed, the 5 move to offsets 4091 to 4095 and the read lands at 4096.
// Bytes move, so pointers into the buffer taken before a call may be stale after it.
size_t stream_fill(pm_stream* s, size_t need) {
  size_t available = s->end - s->begin;
  // The end is remembered, so later calls return what is left without reading again.
  if (available >= need || s->at_eof) return available;
  // Leftovers (fewer than need bytes) go just before the read head.
  std::memmove(s->buffer + pm_read_head - available, s->buffer + s->begin, available);
  s->begin = pm_read_head - available;
  s->end = pm_read_head;
  // A pipe may hand over fewer bytes than asked, so reading repeats until need is met.
  while (s->end - s->begin < need) {
    // The room is never zero here, since need is at most 64 and the buffer at least that, so a
    // result of 0 does mean the end.
    ssize_t n = ::read(s->fd, s->buffer + s->end, pm_read_head + pm_stream_buffer_size - s->end);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (descriptor_would_block(errno)) {
        descriptor_wait(s->fd, POLLIN);
        continue;
      }
      pm_fail("error reading %s: %s", s->name, std::strerror(errno));
    }
    if (n == 0) {
      s->at_eof = true;
      break;
    }
    s->end += static_cast<size_t>(n);
  }
  return s->end - s->begin;
}

void stream_flush(pm_stream* s) {
  const bool written = descriptor_write_fully(s->fd, s->buffer, s->end);
  // Emptied before the result is looked at, so a failed write leaves nothing pending that could be
  // sent twice.
  s->end = 0;
  if (!written) {
    // Set before pm_fail, because the flush that runs on the way out checks it.
    s->write_failed = true;
    pm_fail("error writing %s: %s", s->name, std::strerror(errno));
  }
}

void stream_append(pm_stream* s, const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    unsigned char* room = stream_reserve(s, 1);
    // Measured after stream_reserve, which may have emptied the buffer. With 131072 bytes of
    // buffer and 131000 pending, 200 bytes go in as 72, then a flush, then 128.
    const size_t room_left = pm_stream_buffer_size - s->end;
    const size_t piece = length < room_left ? length : room_left;
    std::memcpy(room, bytes, piece);
    s->end += piece;
    bytes += piece;
    length -= piece;
  }
}

unsigned char* stream_reserve(pm_stream* s, size_t need) {
  // A flush sets end to 0, so the whole buffer is free afterwards; need must not exceed its size.
  if (pm_stream_buffer_size - s->end < need) stream_flush(s);
  return s->buffer + s->end;
}

void stream_flush_stdout_for_exit() {
  pm_stream* s = standard_output;
  if (s == nullptr || s->write_failed) return;
  descriptor_write_fully(s->fd, s->buffer, s->end);  // errors: nowhere to report them
  s->end = 0;
}

void pm_close(pm_stream* s) {
  if (s->is_output && !s->write_failed) {
    // An image cut short is not a success; rows of width 0 hold nothing.
    if (s->has_header && s->width > 0 && s->rows_done < s->height)
      pm_fail("%s: only %d of the %d rows announced were written", s->name, s->rows_done,
              s->height);
    // This has to come before the flush below, the last write before the descriptor is closed.
    if (s->png_output && s->has_header) png_finish_writing(s);
    stream_flush(s);
    // close can report a write error that was delayed until now. EINTR is not retried: on Linux
    // the descriptor is already released, and its number may be in use again.
    if (::close(s->fd) != 0 && errno != EINTR) {
      s->write_failed = true;
      pm_fail("error writing %s: %s", s->name, std::strerror(errno));
    }
  } else {
    ::close(s->fd);
  }
  unlink_stream(s);
}

void stream_release_all() {
  while (open_streams != nullptr) unlink_stream(open_streams);
  // Standard input may be claimed again by the next run in the same process.
  standard_input_taken = false;
}
