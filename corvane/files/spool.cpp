#include "files/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/context.h"
#include "context/report_text.h"
#include "corvane.h"
#include "files/descriptor_io.h"

struct spool_entry {
  spool_entry* next;
  char* name;     // as given, whole: "-" for standard input
  int source_fd;  // the input itself; -1 once the copy holds it whole
  bool owns_source;
  int copy_fd;
  uint64_t copied;  // bytes in the copy
  bool whole;
  size_t limit;  // the most it may copy: the context's memory limit
  int streams_attached;
  int live_streams;
};

namespace {

// An unnamed file where the system has them; else a name removed at once;
// -1 with errno set where neither can be made.
int make_copy_file() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  int fd = -1;
#if defined(O_TMPFILE)
  fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/anaglyph-spool-XXXXXX", folder);
    fd = ::mkostemp(pattern, O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern);
  }
  return fd;
}

const char* shown_name(const char* name) {
  return std::strcmp(name, "-") == 0 ? "standard input" : name;
}

}  // namespace

namespace {

// A copy is refused once it would pass the memory limit: an endless
// stream (/dev/zero) must not fill the disk.
bool copy_may_grow(const spool_entry* e, size_t more, char* why, size_t size) {
  if (e->copied + more <= e->limit) return true;
  std::snprintf(why, size,
                "%s is not a regular file, and a copy of more than %zu MiB of it would have to "
                "be kept: give a file, or raise --memory-limit=SIZE",
                shown_name(e->name), e->limit >> 20);
  return false;
}

// Whether bytes can start a picture the library reads: PNM, JPEG or PNG.
bool starts_a_picture(const unsigned char* bytes, size_t length) {
  if (length < 2) return false;
  return (bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6') ||
         (bytes[0] == 0xff && bytes[1] == 0xd8) || (bytes[0] == 0x89 && bytes[1] == 'P');
}

// Copies what is left of the source, so that the copy holds the input whole.
// Its first bytes are looked at before anything is kept.
pm_status copy_the_rest(pm_context* ctx, spool_entry* e) {
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = descriptor_read(e->source_fd, buffer, sizeof buffer);
    if (n < 0)
      return pm_fail(ctx, pm_io_error, "error reading %s: %s", shown_name(e->name),
                     std::strerror(errno));
    if (n == 0) break;
    if (e->copied == 0 && !starts_a_picture(buffer, static_cast<size_t>(n))) {
      char byte[16];
      pm_describe_byte(buffer[0], byte, sizeof byte);
      return pm_fail(ctx, pm_bad_input,
                     "%s: not a PBM, PGM, PPM, JPEG or PNG picture (it starts with %s)",
                     shown_name(e->name), byte);
    }
    char why[pm_report_bytes];
    if (!copy_may_grow(e, static_cast<size_t>(n), why, sizeof why))
      return pm_fail(ctx, pm_no_memory, "%s", why);
    if (!descriptor_write_fully(e->copy_fd, buffer, static_cast<size_t>(n)))
      return pm_fail(ctx, pm_io_error, "cannot write the temporary copy of %s: %s",
                     shown_name(e->name), std::strerror(errno));
    e->copied += static_cast<uint64_t>(n);
  }
  if (e->owns_source) descriptor_close(e->source_fd);
  e->source_fd = -1;
  e->whole = true;
  return pm_ok;
}

}  // namespace

pm_status pm_spoolinput(pm_context* ctx, const char* name, pm_spool_mode mode) {
  if (spool_entry* e = spool_find(ctx, name)) {
    // Everything read so far was copied, so the rest can follow it.
    if (mode == pm_spool_whole && !e->whole && e->live_streams == 0 && e->streams_attached <= 1)
      return copy_the_rest(ctx, e);
    return pm_ok;
  }
  const bool standard_input = std::strcmp(name, "-") == 0;
  int source = STDIN_FILENO;
  if (standard_input) {
    if (ctx->standard_input_taken || spool_find(ctx, "-") != nullptr)
      return pm_fail(ctx, pm_misuse,
                     "standard input can be read only once: give '-' for at most one input");
  } else {
    struct stat info;
    // A regular file can be read again as it is; a name that cannot be
    // looked at is left for pm_openread to report.
    if (::stat(name, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return pm_ok;
    do {
      source = ::open(name, O_RDONLY | O_CLOEXEC);
    } while (source < 0 && errno == EINTR);
    if (source < 0)
      return pm_fail(ctx, pm_io_error, "cannot open %s: %s", name, std::strerror(errno));
  }
  auto* e = static_cast<spool_entry*>(std::calloc(1, sizeof(spool_entry)));
  char* whole_name = strdup(name);
  const int copy = make_copy_file();
  if (e == nullptr || whole_name == nullptr || copy < 0) {
    const int error = errno;
    std::free(e);
    std::free(whole_name);
    if (!standard_input) descriptor_close(source);
    if (copy >= 0) ::close(copy);
    const char* folder = std::getenv("TMPDIR");
    return copy < 0
               ? pm_fail(ctx, pm_io_error, "cannot make a temporary copy of an input in %s: %s",
                         folder != nullptr && folder[0] != '\0' ? folder : "/tmp",
                         std::strerror(error))
               : pm_fail(ctx, pm_no_memory, "out of memory: cannot keep a copy of %s",
                         shown_name(name));
  }
  e->name = whole_name;
  e->source_fd = source;
  e->owns_source = !standard_input;
  e->copy_fd = copy;
  e->limit = ctx->memory_limit;
  e->next = ctx->spools;
  ctx->spools = e;
  if (standard_input) ctx->standard_input_taken = true;
  if (mode == pm_spool_whole) return copy_the_rest(ctx, e);
  return pm_ok;
}

spool_entry* spool_find(const pm_context* ctx, const char* name) {
  for (spool_entry* e = ctx->spools; e != nullptr; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

bool spool_attach(spool_entry* e, spool_reader* reader, char* why, size_t size) {
  // The source can be read in one place only, and after the first stream
  // by one more: the copy does not go on growing for it.
  if (!e->whole && (e->live_streams > 0 || e->streams_attached >= 2)) {
    if (std::strcmp(e->name, "-") == 0)
      std::snprintf(why, size,
                    "standard input can be read only once: give '-' for at most one input");
    else
      std::snprintf(why, size,
                    "%s is not a regular file and cannot be read here once more: give a file",
                    e->name);
    return false;
  }
  *reader = {e, e->streams_attached == 0 && !e->whole};
  ++e->streams_attached;
  ++e->live_streams;
  return true;
}

bool spool_is_whole(const spool_entry* e) { return e->whole; }

bool spool_whole_length(const spool_entry* e, uint64_t* length) {
  if (!e->whole) return false;
  *length = e->copied;
  return true;
}

ssize_t spool_read(const spool_reader& reader, uint64_t* position, const char* name,
                   unsigned char* to, size_t length, char* why, size_t size) {
  spool_entry* e = reader.entry;
  if (*position < e->copied) {
    const uint64_t left = e->copied - *position;
    const size_t piece = left < length ? static_cast<size_t>(left) : length;
    const ssize_t n = descriptor_read_at(e->copy_fd, to, piece, *position);
    if (n < 0) {
      std::snprintf(why, size, "error reading the temporary copy of %s: %s", name,
                    std::strerror(errno));
      return -1;
    }
    if (n == 0) {
      std::snprintf(why, size, "the temporary copy of %s was cut short", name);
      return -1;
    }
    *position += static_cast<uint64_t>(n);
    return n;
  }
  if (e->source_fd < 0) return 0;
  const ssize_t n = descriptor_read(e->source_fd, to, length);
  if (n < 0) {
    std::snprintf(why, size, "error reading %s: %s", name, std::strerror(errno));
    return -1;
  }
  if (n > 0 && reader.recording) {
    if (!copy_may_grow(e, static_cast<size_t>(n), why, size)) return -1;
    if (!descriptor_write_fully(e->copy_fd, to, static_cast<size_t>(n))) {
      std::snprintf(why, size, "cannot write the temporary copy of %s: %s", name,
                    std::strerror(errno));
      return -1;
    }
    e->copied += static_cast<uint64_t>(n);
  }
  *position += static_cast<uint64_t>(n);
  return n;
}

void spool_detach(spool_reader* reader) {
  spool_entry* e = reader->entry;
  if (e == nullptr) return;
  --e->live_streams;
  *reader = {};
}

void spool_release_all(pm_context* ctx) {
  while (ctx->spools != nullptr) {
    spool_entry* e = ctx->spools;
    ctx->spools = e->next;
    if (e->owns_source && e->source_fd >= 0) descriptor_close(e->source_fd);
    if (e->copy_fd >= 0) ::close(e->copy_fd);
    std::free(e->name);
    std::free(e);
  }
}
