#include "files/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "files/provided_input.h"
#include "reports/descriptor_io.h"
#include "reports/report.h"

struct spool_entry {
  spool_entry* next;
  char* name;     // as given, whole: "-" for standard input
  int source_fd;  // the input itself; -1 once the copy holds it whole
  bool owns_source;
  int copy_fd;
  uint64_t copied;  // bytes in the copy
  bool whole;
  int streams_attached;
  int live_streams;
};

namespace {

spool_entry* spools = nullptr;

// An unnamed file where the system has them; else a name removed at once.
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
  if (fd < 0)
    pm_errorf("cannot make a temporary copy of an input in %s: %s", folder, std::strerror(errno));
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
  if (e->copied + more <= pm_memorylimit()) return true;
  std::snprintf(why, size,
                "%s is not a regular file, and a copy of more than %zu MiB of it would have to "
                "be kept: give a file, or raise --memory-limit=SIZE",
                shown_name(e->name), pm_memorylimit() >> 20);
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
void copy_the_rest(spool_entry* e) {
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = descriptor_read(e->source_fd, buffer, sizeof buffer);
    if (n < 0) pm_errorf("error reading %s: %s", shown_name(e->name), std::strerror(errno));
    if (n == 0) break;
    if (e->copied == 0 && !starts_a_picture(buffer, static_cast<size_t>(n))) {
      char byte[16];
      pm_describe_byte(buffer[0], byte, sizeof byte);
      pm_errorf("%s: not a PBM, PGM, PPM, JPEG or PNG picture (it starts with %s)",
                shown_name(e->name), byte);
    }
    char why[pm_report_bytes];
    if (!copy_may_grow(e, static_cast<size_t>(n), why, sizeof why)) pm_errorf("%s", why);
    if (!descriptor_write_fully(e->copy_fd, buffer, static_cast<size_t>(n)))
      pm_errorf("cannot write the temporary copy of %s: %s", shown_name(e->name),
                std::strerror(errno));
    e->copied += static_cast<uint64_t>(n);
  }
  if (e->owns_source) descriptor_close(e->source_fd);
  e->source_fd = -1;
  e->whole = true;
}

}  // namespace

void pm_spoolinput(const char* name, pm_spool_mode mode) {
  if (spool_entry* e = spool_find(name)) {
    // Everything read so far was copied, so the rest can follow it.
    if (mode == pm_spool_whole && !e->whole && e->live_streams == 0 && e->streams_attached <= 1)
      copy_the_rest(e);
    return;
  }
  const bool standard_input = std::strcmp(name, "-") == 0;
  int source = STDIN_FILENO;
  if (provided_input_is(name)) {
    source = provided_input_take(name);
  } else if (standard_input) {
    if (spool_holds_standard_input())
      pm_errorf("standard input can be read only once: give '-' for at most one input");
  } else {
    struct stat info;
    // A regular file can be read again as it is; a name that cannot be
    // looked at is left for pm_openr to report.
    if (::stat(name, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return;
    do {
      source = ::open(name, O_RDONLY | O_CLOEXEC);
    } while (source < 0 && errno == EINTR);
    if (source < 0) pm_errorf("cannot open %s: %s", name, std::strerror(errno));
  }
  auto* e = static_cast<spool_entry*>(std::calloc(1, sizeof(spool_entry)));
  char* whole_name = strdup(name);
  if (e == nullptr || whole_name == nullptr) {
    std::free(e);
    std::free(whole_name);
    pm_errorf("out of memory: cannot keep a copy of %s", shown_name(name));
  }
  e->name = whole_name;
  e->source_fd = source;
  e->owns_source = !standard_input;
  e->copy_fd = -1;
  e->next = spools;
  spools = e;
  e->copy_fd = make_copy_file();
  if (mode == pm_spool_whole) copy_the_rest(e);
}

spool_entry* spool_find(const char* name) {
  for (spool_entry* e = spools; e != nullptr; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

bool spool_holds_standard_input() { return spool_find("-") != nullptr; }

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

void spool_release_all() {
  while (spools != nullptr) {
    spool_entry* e = spools;
    spools = e->next;
    if (e->owns_source && e->source_fd >= 0) descriptor_close(e->source_fd);
    if (e->copy_fd >= 0) ::close(e->copy_fd);
    std::free(e->name);
    std::free(e);
  }
}
