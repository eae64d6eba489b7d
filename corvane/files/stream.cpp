// Opening, buffering and closing streams, and the library's list of them.
#include "files/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/memory_limit.h"
#include "files/output_file.h"
#include "files/provided_input.h"
#include "files/spool.h"
#include "reports/descriptor_io.h"
#include "reports/report.h"

namespace {

pm_stream* open_streams = nullptr;
pm_stream* standard_output = nullptr;
bool standard_input_taken = false;

// Before a report ends the process: what standard output still holds is
// written, ignoring errors, so a failed run keeps the rows it finished; a
// file output's temporary file is removed, so the file stays as it was.
void clean_up_for_failure() {
  pm_stream* s = standard_output;
  if (s != nullptr && !s->write_failed) {
    descriptor_write_fully(s->fd, s->buffer, s->end);  // errors: nowhere to report them
    s->end = 0;
  }
  output_file_discard_all();
}

pm_stream* new_stream(int fd, bool is_output, const char* name) {
  auto* s = static_cast<pm_stream*>(std::calloc(1, sizeof(pm_stream)));
  void* memory = nullptr;
  if (posix_memalign(&memory, pm_page_size, pm_read_head + pm_stream_buffer_size) != 0)
    memory = nullptr;
  auto* buffer = static_cast<unsigned char*>(memory);
  char* whole_name = strdup(name);
  if (s == nullptr || buffer == nullptr || whole_name == nullptr) {
    std::free(s);
    std::free(buffer);
    std::free(whole_name);
    if (fd > STDERR_FILENO) descriptor_close(fd);
    pm_errorf("out of memory: cannot allocate a stream buffer for %s", name);
  }
  report_on_failure(clean_up_for_failure);
  s->fd = fd;
  s->is_output = is_output;
  s->buffer = buffer;
  s->read_end = UINT64_MAX;
  if (!is_output) s->begin = s->end = pm_read_head;
  s->name = whole_name;
  s->next_open = open_streams;
  open_streams = s;
  return s;
}

void unlink_stream(pm_stream* s) {
  if (s->codec_end != nullptr) s->codec_end(s);
  pm_give_back_picture_memory(s);
  spool_detach(&s->spool);
  std::free(s->exif);
  std::free(s->icc);
  std::free(s->packing_row);
  std::free(s->memory);
  if (s->target != nullptr) output_file_discard(s->target);
  for (pm_stream** link = &open_streams; *link != nullptr; link = &(*link)->next_open) {
    if (*link == s) {
      *link = s->next_open;
      break;
    }
  }
  if (s == standard_output) standard_output = nullptr;
  std::free(s->buffer);
  std::free(s->name);
  std::free(s);
}

// One read into the buffer from wherever the stream's bytes come from.
ssize_t read_source(pm_stream* s, unsigned char* to, size_t length) {
  if (s->seekable && s->read_end != UINT64_MAX) {
    if (s->position >= s->read_end) return 0;
    if (s->read_end - s->position < length) length = static_cast<size_t>(s->read_end - s->position);
  }
  if (s->spool.entry != nullptr) {
    char why[pm_report_bytes];
    const ssize_t n = spool_read(s->spool, &s->position, s->name, to, length, why, sizeof why);
    if (n < 0) stream_failf(s, "%s", why);
    return n;
  }
  const ssize_t n = s->seekable ? descriptor_read_at(s->fd, to, length, s->position)
                                : descriptor_read(s->fd, to, length);
  if (n < 0) {
    stream_failf(s, "error reading %s: %s", s->name, std::strerror(errno));
    return -1;
  }
  s->position += static_cast<uint64_t>(n);
  return n;
}

// Closes the descriptor and, for a file, puts the finished output in place.
bool finish_output(pm_stream* s) {
  const int fd = s->fd;
  s->fd = -1;
  if (s->target == nullptr) {
    if (fd >= 0 && descriptor_close(fd) != 0 && errno != EINTR) {
      s->write_failed = true;
      return stream_failf(s, "error writing %s: %s", s->name, std::strerror(errno));
    }
    return true;
  }
  output_file* target = s->target;
  s->target = nullptr;
  if (!output_file_commit(target, fd, s->error, sizeof s->error)) {
    s->failed = true;
    return false;
  }
  return true;
}

}  // namespace

bool stream_failf(pm_stream* s, const char* format, ...) {
  if (s->failed) return false;  // the first failure is the one reported
  s->failed = true;
  va_list args;
  va_start(args, format);
  report_format(s->error, sizeof s->error, format, args);
  va_end(args);
  return false;
}

bool stream_fail_above_maxval(pm_stream* s, uint32_t largest) {
  return stream_failf(s, "%s: cannot write sample value %u in row %d: it exceeds maxval %u",
                      s->name, largest, s->rows_done + 1, s->maxval);
}

void stream_raise(const pm_stream* s) {
  pm_errorf("%s", s->failed ? s->error : "internal error: a failure was not recorded");
}

pm_stream* pm_openr(const char* name) {
  if (spool_entry* spool = spool_find(name)) {
    pm_stream* s = new_stream(-1, false, std::strcmp(name, "-") == 0 ? "standard input" : name);
    char why[pm_report_bytes];
    if (!spool_attach(spool, &s->spool, why, sizeof why)) {
      stream_failf(s, "%s", why);
      stream_raise(s);
    }
    s->seekable = spool_is_whole(spool);
    s->position = 0;
    return s;
  }
  // A pipe another part of the program writes, opened by the film's name.
  const int provided = provided_input_take(name);
  if (provided >= 0) return new_stream(provided, false, name);
  if (std::strcmp(name, "-") == 0) {
    if (standard_input_taken)
      pm_errorf("standard input can be read only once: give '-' for at most one input");
    standard_input_taken = true;
    return new_stream(STDIN_FILENO, false, "standard input");
  }
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) pm_errorf("cannot open %s: %s", name, std::strerror(errno));
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    ::close(fd);
    pm_errorf("cannot read %s: it is a directory", name);
  }
  pm_stream* s = new_stream(fd, false, name);
  s->seekable = known && S_ISREG(info.st_mode);
  return s;
}

pm_stream* pm_stdout() {
  if (standard_output == nullptr)
    standard_output = new_stream(STDOUT_FILENO, true, "standard output");
  return standard_output;
}

pm_stream* pm_openwdescriptor(int fd, const char* name) { return new_stream(fd, true, name); }

int pm_descriptor(const pm_stream* s) { return s->fd; }

pm_stream* pm_openw(const char* name) {
  if (std::strcmp(name, "-") == 0) return pm_stdout();
  output_file* target = nullptr;
  char error[pm_report_bytes];
  const int fd = output_file_open(name, &target, error, sizeof error);
  if (fd < 0) pm_errorf("%s", error);
  pm_stream* s = new_stream(fd, true, name);
  s->target = target;
  return s;
}

pm_stream* stream_open_memory(const char* name) {
  pm_stream* s = new_stream(-1, true, name);
  s->to_memory = true;
  return s;
}

bool stream_finish_memory(pm_stream* s) {
  if (s->has_header && s->width > 0 && s->rows_done < s->height)
    return stream_failf(s, "%s: only %d of the %d rows announced were written", s->name,
                        s->rows_done, s->height);
  if (s->has_header && s->codec_end != nullptr) {
    s->codec_end(s);
    s->codec_end = nullptr;
    if (s->failed) return false;
  }
  return stream_flush(s);
}

void pm_refuseinputasoutput(const char* name) {
  struct stat output, input;
  if (::fstat(STDOUT_FILENO, &output) != 0 || !S_ISREG(output.st_mode)) return;
  const bool standard_input = std::strcmp(name, "-") == 0;
  const int looked = standard_input ? ::fstat(STDIN_FILENO, &input) : ::stat(name, &input);
  if (looked == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino)
    pm_errorf("%s: input file is output file: standard output is written to it",
              standard_input ? "standard input" : name);
}

bool pm_isterminal(const pm_stream* s) { return s->fd >= 0 && ::isatty(s->fd) == 1; }

void stream_guard_standard_descriptors() {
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

size_t stream_fill(pm_stream* s, size_t need) {
  size_t available = s->end - s->begin;
  if (available >= need || s->at_eof || s->failed) return available;
  // Leftovers (fewer than need bytes) go just before the read head.
  std::memmove(s->buffer + pm_read_head - available, s->buffer + s->begin, available);
  s->begin = pm_read_head - available;
  s->end = pm_read_head;
  while (s->end - s->begin < need) {
    const ssize_t n =
        read_source(s, s->buffer + s->end, pm_read_head + pm_stream_buffer_size - s->end);
    if (n < 0) break;
    if (n == 0) {
      s->at_eof = true;
      break;
    }
    s->end += static_cast<size_t>(n);
  }
  return s->end - s->begin;
}

void stream_seek(pm_stream* s, uint64_t offset) {
  const uint64_t buffered_from = s->position - (s->end - s->begin);
  if (offset >= buffered_from && offset <= s->position) {
    s->begin += static_cast<size_t>(offset - buffered_from);
    return;
  }
  s->begin = s->end = pm_read_head;
  s->at_eof = false;
  s->position = offset;
}

uint64_t stream_tell(const pm_stream* s) { return s->position - (s->end - s->begin); }

void stream_select(pm_stream* s, uint64_t offset, uint64_t end) {
  s->begin = s->end = pm_read_head;
  s->at_eof = false;
  s->position = offset;
  s->read_end = end;
}

bool stream_length(const pm_stream* s, uint64_t* length) {
  if (!s->seekable) return false;
  if (s->spool.entry != nullptr) return spool_whole_length(s->spool.entry, length);
  struct stat info;
  if (::fstat(s->fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *length = static_cast<uint64_t>(info.st_size);
  return true;
}

bool stream_flush(pm_stream* s) {
  if (s->write_failed) return false;
  if (s->to_memory) {
    if (s->memory_size + s->end > s->memory_capacity) {
      size_t capacity = s->memory_capacity > 0 ? s->memory_capacity : 1 << 20;
      while (capacity < s->memory_size + s->end) capacity *= 2;
      auto* grown = static_cast<unsigned char*>(std::realloc(s->memory, capacity));
      if (grown == nullptr) {
        s->write_failed = true;
        return stream_failf(s, "out of memory: cannot hold %s", s->name);
      }
      s->memory = grown;
      s->memory_capacity = capacity;
    }
    std::memcpy(s->memory + s->memory_size, s->buffer, s->end);
    s->memory_size += s->end;
    s->end = 0;
    return true;
  }
  const bool written = descriptor_write_fully(s->fd, s->buffer, s->end);
  s->end = 0;
  if (!written) {
    s->write_failed = true;
    return stream_failf(s, "error writing %s: %s", s->name, std::strerror(errno));
  }
  return true;
}

bool stream_append(pm_stream* s, const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    unsigned char* room = stream_reserve(s, 1);
    if (room == nullptr) return false;
    const size_t room_left = pm_stream_buffer_size - s->end;
    const size_t piece = length < room_left ? length : room_left;
    std::memcpy(room, bytes, piece);
    s->end += piece;
    bytes += piece;
    length -= piece;
  }
  return true;
}

unsigned char* stream_reserve(pm_stream* s, size_t need) {
  if (pm_stream_buffer_size - s->end < need && !stream_flush(s)) return nullptr;
  return s->buffer + s->end;
}

void pm_close(pm_stream* s) {
  if (s->is_output && !s->write_failed) {
    // An image cut short is not a success; rows of width 0 hold nothing.
    if (s->has_header && s->width > 0 && s->rows_done < s->height)
      pm_errorf("%s: only %d of the %d rows announced were written", s->name, s->rows_done,
                s->height);
    // An encoder (PNG) ends its picture as it is freed.
    if (s->has_header && s->codec_end != nullptr) {
      s->codec_end(s);
      if (s->failed) stream_raise(s);
    }
    if (!stream_flush(s) || !finish_output(s)) stream_raise(s);
  } else if (s->fd >= 0) {
    descriptor_close(s->fd);
  }
  unlink_stream(s);
}

void stream_release_all() {
  // Streams a report left open: their descriptors too, but for the standard
  // ones, which the host keeps.
  while (open_streams != nullptr) {
    if (open_streams->fd > STDERR_FILENO) descriptor_close(open_streams->fd);
    unlink_stream(open_streams);
  }
  spool_release_all();
  provided_input_release_all();
  standard_input_taken = false;
}
