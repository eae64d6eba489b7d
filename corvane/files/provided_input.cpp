#include "files/provided_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "corvane.h"

namespace {

// A run reads at most two films.
constexpr int most_provided = 4;
struct provided {
  char name[256];
  int fd;
};
provided inputs[most_provided];
int input_count = 0;

}  // namespace

void pm_provideinput(const char* name, int fd) {
  if (input_count == most_provided) pm_errorf("internal error: more than %d inputs provided", 4);
  provided& p = inputs[input_count++];
  std::snprintf(p.name, sizeof p.name, "%s", name);
  p.fd = fd;
}

int provided_input_take(const char* name) {
  for (int i = 0; i < input_count; ++i)
    if (std::strcmp(inputs[i].name, name) == 0) {
      const int fd = inputs[i].fd;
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
  for (int i = 0; i < input_count; ++i) ::close(inputs[i].fd);
  input_count = 0;
}
