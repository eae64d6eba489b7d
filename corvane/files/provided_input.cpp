/*
 * Keeps a small process-wide table of open descriptors, each filed under the input name it stands
 * for. pm_provideinput adds an entry, provided_input_take hands its descriptor over and drops the
 * entry, and provided_input_release_all closes whatever was not taken. The functions after it pass
 * straight through to the shared channel and descriptor helpers.
 */
#include "files/provided_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "reports/descriptor_channel.h"
#include "reports/descriptor_io.h"

namespace {

// A run reads at most two films.
constexpr int most_provided = 4;
struct provided {
  char* name;  // whole
  int fd;
};
provided inputs[most_provided];
int input_count = 0;

}  // namespace

void pm_provideinput(const char* name, int fd) {
  if (input_count == most_provided) pm_errorf("internal error: more than %d inputs provided", 4);
  // The table keeps its own copy of the name, so the caller's string need not outlive the call.
  char* whole_name = strdup(name);
  if (whole_name == nullptr) pm_errorf("out of memory: cannot read %s", name);
  provided& p = inputs[input_count++];
  p.name = whole_name;
  p.fd = fd;
}

int provided_input_take(const char* name) {
  for (int i = 0; i < input_count; ++i)
    if (std::strcmp(inputs[i].name, name) == 0) {
      const int fd = inputs[i].fd;
      std::free(inputs[i].name);
      // The last entry fills the gap, so order is not kept: taking entry 0 of three moves entry 2
      // there and leaves two.
      inputs[i] = inputs[--input_count];
      return fd;
    }
  return -1;
}

bool provided_input_is(const char* name) {
  for (int i = 0; i < input_count; ++i)
    if (std::strcmp(inputs[i].name, name) == 0) return true;
  return false;
}

void provided_input_release_all() {
  for (int i = 0; i < input_count; ++i) {
    descriptor_close(inputs[i].fd);
    std::free(inputs[i].name);
  }
  input_count = 0;
}

bool pm_openchannel(size_t capacity, int* read_end, int* write_end) {
  return channel_open(capacity, read_end, write_end);
}

ssize_t pm_readdescriptor(int fd, void* to, size_t length) {
  return descriptor_read(fd, to, length);
}

bool pm_writedescriptor(int fd, const void* data, size_t length) {
  return descriptor_write_fully(fd, data, length);
}

void pm_closedescriptor(int fd) { descriptor_close(fd); }
