// Opening, buffering and closing streams.
#include "files/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/report_text.h"
#include "files/descriptor_io.h"
#include "files/memory_limit.h"
#include "files/output_file.h"
#include "files/row_source.h"
#include "files/spool.h"

namespace {

// Releases all the stream holds except its descriptor, which callers close themselves. codec_end
// runs first, while the buffer, name and sources it may use still exist. A target still set here
// was never committed, so its output is discarded.
void free_stream(pm_stream* s) {
  if (s->codec_end != nullptr) s->codec_end(s);
  if (s->row_source != nullptr) {
    free_row_source_state(s);
    if (s->row_source->close != nullptr) s->row_source->close(s->row_state);
  }
  if (s->byte_source != nullptr && s->byte_source->close != nullptr)
    s->byte_source->close(s->byte_state);
  pm_give_back_picture_memory(s);
  spool_detach(&s->spool);
  std::free(s->exif);
  std::free(s->icc);
  std::free(s->packing_row);
  std::free(s->memory);
  if (s->target != nullptr) output_file_discard(s->target);
  // The context must not keep a pointer to a freed stream; the next pm_openstdout then makes a new
  // one.
  if (s == s->context->standard_output) s->context->standard_output = nullptr;
  --s->context->open_streams;
  std::free(s->buffer);
  std::free(s->name);
  std::free(s);
}

// One read into the buffer from wherever the stream's bytes come from.
ssize_t read_source(pm_stream* s, unsigned char* to, size_t length) {
  // read_end bounds a picture that lies inside a larger file; UINT64_MAX means no bound. With
  // read_end 1000 and position 900, a request for 4096 bytes is cut to 100, and the next one
  // returns 0, which stream_fill takes as the end.
  if (s->seekable && s->read_end != UINT64_MAX) {
    if (s->position >= s->read_end) return 0;
    if (s->read_end - s->position < length) length = static_cast<size_t>(s->read_end - s->position);
  }
  if (s->byte_source != nullptr) {
    char why[pm_report_bytes] = "";
    const ssize_t n = s->byte_source->read(s->byte_state, to, length, why, sizeof why);
    if (n < 0) stream_failf(s, "%s", why);
    return n;
  }
  if (s->spool.entry != nullptr) {
    char why[pm_report_bytes];
    // spool_read moves s->position on itself, so this path returns before the addition below.
    const ssize_t n = spool_read(s->spool, &s->position, s->name, to, length, why, sizeof why);
    if (n < 0) stream_fail_io(s, "%s", why);
    return n;
  }
  // A seekable stream reads at its own position, so stream_seek need only change that number; the
  // others take whatever bytes come next.
  const ssize_t n = s->seekable ? descriptor_read_at(s->fd, to, length, s->position)
                                : descriptor_read(s->fd, to, length);
  if (n < 0) {
    stream_fail_io(s, "error reading %s: %s", s->name, std::strerror(errno));
    return -1;
  }
  s->position += static_cast<uint64_t>(n);
  return n;
}

// Closes the descriptor and, for a file, puts the finished output in place.
bool finish_output(pm_stream* s) {
  const int fd = s->fd;
  // Cleared before anything can fail: pm_closestream closes a descriptor still set after a
  // failure, and must not close this one a second time.
  s->fd = -1;
  if (s->target == nullptr) {
    // Standard output stays open for the program: only its bytes were ours.
    if (fd > STDERR_FILENO && descriptor_close(fd) != 0 && errno != EINTR) {
      s->write_failed = true;
      return stream_fail_io(s, "error writing %s: %s", s->name, std::strerror(errno));
    }
    return true;
  }
  output_file* target = s->target;
  // The target is given up whether or not the commit succeeds, so that free_stream does not
  // discard it afterwards.
  s->target = nullptr;
  // The reason is written straight into s->error, so the failure is marked by hand here and not
  // through fail_as.
  if (!output_file_commit(target, fd, s->error, sizeof s->error)) {
    s->failed = true;
    s->failure = pm_io_error;
    return false;
  }
  return true;
}

// Returns false in both cases, so that callers can record a failure and return in one statement.
bool fail_as(pm_stream* s, pm_status status, const char* format, va_list args) {
  if (s->failed) return false;  // the first failure is the one reported
  s->failed = true;
  s->failure = status;
  report_format(s->error, sizeof s->error, format, args);
  return false;
}

}  // namespace

// Makes a stream with every field zero but those set here. The three allocations are checked
// together, and on failure the reason is recorded in the context; the caller still owns fd then
// and must close it.
pm_stream* stream_new(pm_context* ctx, int fd, bool is_output, const char* name) {
  auto* s = static_cast<pm_stream*>(std::calloc(1, sizeof(pm_stream)));
  void* memory = nullptr;
  // The buffer has pm_read_head bytes of extra room in front, where stream_fill puts leftovers.
  // posix_memalign need not leave a usable pointer when it fails, hence the reset to null.
  if (posix_memalign(&memory, pm_page_size, pm_read_head + pm_stream_buffer_size) != 0)
    memory = nullptr;
  auto* buffer = static_cast<unsigned char*>(memory);
  char* whole_name = strdup(name);
  if (s == nullptr || buffer == nullptr || whole_name == nullptr) {
    std::free(s);
    std::free(buffer);
    std::free(whole_name);
    pm_fail(ctx, pm_no_memory, "out of memory: cannot allocate a stream buffer for %s", name);
    return nullptr;
  }
  s->context = ctx;
  s->fd = fd;
  s->is_output = is_output;
  s->buffer = buffer;
  s->read_end = UINT64_MAX;
  s->reduction = 1;
  // The status stream_failf gives a failure unless the field has been changed since; it means
  // nothing until failed is set.
  s->failure = pm_bad_input;
  // An input buffer starts empty at the read head; an output buffer fills from 0, with end as its
  // count of bytes.
  if (!is_output) s->begin = s->end = pm_read_head;
  s->name = whole_name;
  ++ctx->open_streams;
  return s;
}

bool stream_failf(pm_stream* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A recorded failure must not carry pm_ok, so that value is replaced by pm_bad_input. After a
  // first failure the status passed makes no difference, since fail_as returns early.
  fail_as(s, s->failed ? s->failure : (s->failure == pm_ok ? pm_bad_input : s->failure), format,
          args);
  va_end(args);
  return false;
}

bool stream_fail_io(pm_stream* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fail_as(s, pm_io_error, format, args);
  va_end(args);
  return false;
}

bool stream_fail_memory(pm_stream* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fail_as(s, pm_no_memory, format, args);
  va_end(args);
  return false;
}

bool stream_fail_above_maxval(pm_stream* s, uint32_t largest) {
  // Rows are counted from one in reports: with rows_done 0, the row at fault is row 1.
  return stream_failf(s, "%s: cannot write sample value %u in row %d: it exceeds maxval %u",
                      s->name, largest, s->rows_done + 1, s->maxval);
}

// Turns the recorded failure into the returned status. With keeps_failures set, the context is not
// told, and the text stays in s->error until pm_streamstatus asks for it.
pm_status stream_status(const pm_stream* s) {
  if (!s->failed) return pm_fail(s->context, pm_misuse, "%s: a failure was not recorded", s->name);
  if (s->keeps_failures) return s->failure;
  return pm_fail(s->context, s->failure, "%s", s->error);
}

void pm_keepfailures(pm_stream* s, bool keep) { s->keeps_failures = keep; }

pm_status pm_streamstatus(pm_stream* s) {
  if (!s->failed) return pm_ok;
  // Ends the keeping, so that stream_status now passes the held failure on to the context.
  s->keeps_failures = false;
  return stream_status(s);
}

// Reports a wrong call to the context without marking the stream failed, so the stream's own state
// is unchanged.
pm_status stream_misuse(const pm_stream* s, const char* format, ...) {
  char line[pm_report_bytes];
  va_list args;
  va_start(args, format);
  report_format(line, sizeof line, format, args);
  va_end(args);
  return pm_fail(s->context, pm_misuse, "%s", line);
}

pm_status pm_openread(pm_context* ctx, const char* name, pm_stream** stream) {
  *stream = nullptr;
  // Spools are looked up before the test for "-": spooling standard input sets
  // standard_input_taken, so the test below would refuse an input that its copy can serve.
  if (spool_entry* spool = spool_find(ctx, name)) {
    pm_stream* s =
        stream_new(ctx, -1, false, std::strcmp(name, "-") == 0 ? "standard input" : name);
    if (s == nullptr) return pm_no_memory;
    char why[pm_report_bytes];
    if (!spool_attach(spool, &s->spool, why, sizeof why)) {
      // A refused attach leaves s->spool empty, so the detach in free_stream does not lower the
      // spool's count of live streams.
      free_stream(s);
      return pm_fail(ctx, pm_bad_input, "%s", why);
    }
    // Only a whole copy can be read at any offset; one still being recorded is read forwards,
    // partly from its source.
    s->seekable = spool_is_whole(spool);
    s->position = 0;
    *stream = s;
    return pm_ok;
  }
  if (std::strcmp(name, "-") == 0) {
    if (ctx->standard_input_taken)
      return pm_fail(ctx, pm_misuse,
                     "standard input can be read only once: give '-' for at most one input");
    pm_stream* s = stream_new(ctx, STDIN_FILENO, false, "standard input");
    if (s == nullptr) return pm_no_memory;
    ctx->standard_input_taken = true;
    *stream = s;
    return pm_ok;
  }
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pm_fail(ctx, pm_io_error, "cannot open %s: %s", name, std::strerror(errno));
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  // Opening a directory for reading succeeds on POSIX systems, so it is refused here with a clear
  // reason, not at the first read.
  if (known && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return pm_fail(ctx, pm_io_error, "cannot read %s: it is a directory", name);
  }
  pm_stream* s = stream_new(ctx, fd, false, name);
  if (s == nullptr) {
    ::close(fd);
    return pm_no_memory;
  }
  // If fstat failed, the file is treated like a pipe and read in order only.
  s->seekable = known && S_ISREG(info.st_mode);
  *stream = s;
  return pm_ok;
}

pm_status pm_openrowsource(pm_context* ctx, const char* name, const pm_rowsource* source,
                           void* state, pm_stream** stream) {
  pm_stream* s = stream_new(ctx, -1, false, name);
  *stream = s;
  if (s == nullptr) return pm_no_memory;
  s->row_source = source;
  s->row_state = state;
  return pm_ok;
}

pm_status pm_openbytesource(pm_context* ctx, const char* name, const pm_bytesource* source,
                            void* state, pm_stream** stream) {
  pm_stream* s = stream_new(ctx, -1, false, name);
  *stream = s;
  if (s == nullptr) {
    // The source's state passes to this call even when it fails, so it is closed here; on success
    // free_stream closes it.
    if (source->close != nullptr) source->close(state);
    return pm_no_memory;
  }
  s->byte_source = source;
  s->byte_state = state;
  return pm_ok;
}

pm_status pm_openmemorywrite(pm_context* ctx, const char* name, pm_stream** stream) {
  *stream = stream_open_memory(ctx, name);
  return *stream != nullptr ? pm_ok : pm_no_memory;
}

// Frees the stream whatever the outcome. On success the caller owns the bytes, which came from
// realloc; on failure it gets a null pointer and size 0.
pm_status pm_closememorywrite(pm_stream* s, unsigned char** bytes, size_t* size) {
  *bytes = nullptr;
  *size = 0;
  if (s->failed || s->write_failed || !stream_finish_memory(s)) {
    const pm_status status = stream_status(s);
    free_stream(s);
    return status;
  }
  *bytes = s->memory;
  *size = s->memory_size;
  // Keeps free_stream from freeing the bytes just handed over.
  s->memory = nullptr;
  free_stream(s);
  return pm_ok;
}

pm_status pm_openrowsink(pm_context* ctx, const char* name, const pm_rowsink* sink, void* state,
                         pm_stream** stream) {
  pm_stream* s = stream_new(ctx, -1, true, name);
  *stream = s;
  if (s == nullptr) return pm_no_memory;
  s->row_sink = sink;
  s->row_state = state;
  s->encoding = image_encoding::sink;
  return pm_ok;
}

pm_status pm_openstdout(pm_context* ctx, pm_stream** stream) {
  // A context has one standard output stream, so that repeated opens share one buffer and their
  // bytes stay in order.
  if (ctx->standard_output == nullptr)
    ctx->standard_output = stream_new(ctx, STDOUT_FILENO, true, "standard output");
  *stream = ctx->standard_output;
  return *stream != nullptr ? pm_ok : pm_no_memory;
}

int pm_descriptor(const pm_stream* s) { return s->fd; }

pm_context* pm_streamcontext(const pm_stream* s) { return s->context; }

pm_status pm_openwrite(pm_context* ctx, const char* name, pm_stream** stream) {
  if (std::strcmp(name, "-") == 0) return pm_openstdout(ctx, stream);
  *stream = nullptr;
  output_file* target = nullptr;
  char error[pm_report_bytes];
  const int fd = output_file_open(name, &target, error, sizeof error);
  if (fd < 0) return pm_fail(ctx, pm_io_error, "%s", error);
  pm_stream* s = stream_new(ctx, fd, true, name);
  if (s == nullptr) {
    ::close(fd);
    // The target may be null even when the open succeeded; finish_output then simply closes the
    // descriptor.
    if (target != nullptr) output_file_discard(target);
    return pm_no_memory;
  }
  s->target = target;
  *stream = s;
  return pm_ok;
}

pm_stream* stream_open_memory(pm_context* ctx, const char* name) {
  pm_stream* s = stream_new(ctx, -1, true, name);
  if (s != nullptr) s->to_memory = true;
  return s;
}

// The order matters: the row count is checked first, then the encoder adds its last bytes, then
// the buffer is flushed to memory. codec_end is cleared once run, so that free_stream does not run
// it again.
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

// Catches a command such as "tool a.ppm > a.ppm". Device and inode numbers are compared, not
// names, so links to the same file are found too. An input that cannot be looked at passes, and
// opening it reports the reason.
pm_status pm_refuseinputasoutput(pm_context* ctx, const char* name) {
  struct stat output, input;
  if (::fstat(STDOUT_FILENO, &output) != 0 || !S_ISREG(output.st_mode)) return pm_ok;
  const bool standard_input = std::strcmp(name, "-") == 0;
  const int looked = standard_input ? ::fstat(STDIN_FILENO, &input) : ::stat(name, &input);
  if (looked == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino)
    return pm_fail(ctx, pm_misuse,
                   "%s: input file is output file: standard output is written to it",
                   standard_input ? "standard input" : name);
  return pm_ok;
}

bool pm_isterminal(const pm_stream* s) { return s->fd >= 0 && ::isatty(s->fd) == 1; }

// Fills any closed descriptor from 0 to 2 with /dev/null. Otherwise a file opened later could get
// number 1, and the tests against STDERR_FILENO would take it for a standard stream and leave it
// open. Descriptor 1 is opened for reading only, so that writes to it fail and are not silently
// lost.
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

// Copies piece by piece, so length may exceed the buffer. False means the input ended or failed
// first; the bytes before that point are already copied and consumed.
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

// Makes at least need bytes available from s->begin and returns the count; a smaller count means
// the end or a failure. The leftovers must fit in the pm_read_head bytes before the read head.
// With 10 bytes left and need 16, they move to pm_read_head - 10 and reading goes on until 6 more
// have come.
size_t stream_fill(pm_stream* s, size_t need) {
  size_t available = s->end - s->begin;
  if (available >= need || s->at_eof || s->failed) return available;
  // Leftovers (fewer than need bytes) go just before the read head.
  std::memmove(s->buffer + pm_read_head - available, s->buffer + s->begin, available);
  s->begin = pm_read_head - available;
  s->end = pm_read_head;
  // A pipe may give fewer bytes than asked for, so one read may not be enough.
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
  // position is the offset just after the buffered bytes. With position 5000 and 1000 bytes
  // unread, the buffer covers 4000 to 5000: a seek to 4200 skips 200 bytes in place, while one to
  // 3900 empties the buffer, and the next fill reads from there.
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

// Unlike stream_seek, this drops the buffer even when it holds offset: read_end is checked only
// when reading from the source, so bytes buffered earlier could run past the new end.
void stream_select(pm_stream* s, uint64_t offset, uint64_t end) {
  s->begin = s->end = pm_read_head;
  s->at_eof = false;
  s->position = offset;
  s->read_end = end;
}

bool stream_length(const pm_stream* s, uint64_t* length) {
  if (!s->seekable) return false;
  // A stream on a spool has no descriptor of its own, so the spool gives the length.
  if (s->spool.entry != nullptr) return spool_whole_length(s->spool.entry, length);
  struct stat info;
  if (::fstat(s->fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *length = static_cast<uint64_t>(info.st_size);
  return true;
}

bool stream_flush(pm_stream* s) {
  if (s->write_failed) return false;
  // A sink takes rows through its callbacks, so bytes in the buffer mean that something other than
  // rows was written.
  if (s->row_sink != nullptr)
    return s->end == 0 || stream_failf(s, "%s: not a picture's rows", s->name);
  if (s->to_memory) {
    if (s->memory_size + s->end > s->memory_capacity) {
      // Capacity starts at 1 MiB and doubles until the bytes fit: 1 MiB held and 1 byte more gives
      // 2 MiB. Doubling keeps the copying done by realloc in proportion to the final size.
      size_t capacity = s->memory_capacity > 0 ? s->memory_capacity : 1 << 20;
      while (capacity < s->memory_size + s->end) capacity *= 2;
      // The result goes to a separate pointer because a failed realloc leaves the old block
      // allocated; s->memory still holds it for free_stream.
      auto* grown = static_cast<unsigned char*>(std::realloc(s->memory, capacity));
      if (grown == nullptr) {
        s->write_failed = true;
        return stream_fail_memory(s, "out of memory: cannot hold %s", s->name);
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
  // The buffer is emptied even after a failed write, so the same bytes are not written twice.
  s->end = 0;
  if (!written) {
    s->write_failed = true;
    return stream_fail_io(s, "error writing %s: %s", s->name, std::strerror(errno));
  }
  return true;
}

bool stream_append(pm_stream* s, const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    // Asking for a single byte flushes only when the buffer is full, so data longer than the
    // buffer goes out in pieces.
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

// Returns room for need bytes but does not advance end: the caller adds what it wrote. need must
// not exceed pm_stream_buffer_size, as a flush cannot free more than that. The next flush reuses
// the room.
unsigned char* stream_reserve(pm_stream* s, size_t need) {
  if (pm_stream_buffer_size - s->end < need && !stream_flush(s)) return nullptr;
  return s->buffer + s->end;
}

// Ends an output in a fixed order, each step only if those before it went well: row count,
// encoder, sink, flush, commit. The commit comes last, so that after an earlier failure
// free_stream discards the unfinished output. The stream is freed in every case. Closing an input
// returns pm_ok even if a read failed; pm_streamstatus tells of that.
pm_status pm_closestream(pm_stream* s) {
  bool well = true;
  if (s->is_output && !s->write_failed && !s->failed) {
    // An image cut short is not a success; rows of width 0 hold nothing.
    if (s->has_header && s->width > 0 && s->rows_done < s->height)
      well = stream_failf(s, "%s: only %d of the %d rows announced were written", s->name,
                          s->rows_done, s->height);
    // An encoder (PNG) ends its picture as it is freed.
    if (well && s->has_header && s->codec_end != nullptr) {
      s->codec_end(s);
      s->codec_end = nullptr;
      well = !s->failed;
    }
    if (well && s->row_sink != nullptr) {
      char why[pm_report_bytes] = "";
      if (!s->row_sink->end(s->row_state, why, sizeof why)) well = stream_failf(s, "%s", why);
    }
    well = well && stream_flush(s) && finish_output(s);
  } else if (s->is_output) {
    well = false;
  } else if (s->fd > STDERR_FILENO) {
    descriptor_close(s->fd);
  }
  // Taken before free_stream, since the status and its text are kept in the stream.
  const pm_status status = well ? pm_ok : stream_status(s);
  // Still set only if finish_output was not reached; inputs do not come here, as well stays true
  // for them.
  if (!well && s->fd > STDERR_FILENO) descriptor_close(s->fd);
  free_stream(s);
  return status;
}

void pm_abandonstream(pm_stream* s) {
  if (s == nullptr) return;
  // What standard output holds is written, ignoring errors, so a failed run
  // keeps the rows it finished; a file's temporary file goes with it.
  if (s->is_output && s->target == nullptr && !s->to_memory && !s->write_failed && s->fd >= 0)
    descriptor_write_fully(s->fd, s->buffer, s->end);
  // These bytes were just written or are to be dropped, so none may go out again.
  s->end = 0;
  // An encoder freed now writes nothing more.
  s->write_failed = true;
  // Saved because free_stream frees s but leaves the descriptor open.
  const int fd = s->fd;
  free_stream(s);
  if (fd > STDERR_FILENO) descriptor_close(fd);
}
