// The I/O floor of the tool: reads both inputs and writes as many bytes as
// the tool's output has, doing nothing else.
//   io_floor [--block BYTES] [--interleave] LEFT RIGHT OUTPUT_BYTES > sink
// The buffer is page-aligned: the kernel copies into an aligned buffer up to
// twice as fast as into one that malloc left a few bytes past a page. By
// default each input is read whole, one after the other; --interleave reads
// them block by block in turn, as a streaming filter does. bench/run tries
// several blocks and both orders and takes the fastest as the floor.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  size_t block = size_t{1} << 20;
  bool interleave = false;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
    if (std::strcmp(argv[arg], "--interleave") == 0) {
      interleave = true;
    } else if (std::strcmp(argv[arg], "--block") == 0 && arg + 1 < argc) {
      block = std::strtoull(argv[++arg], nullptr, 10);
    } else {
      break;
    }
  }
  if (argc - arg != 3 || block == 0 || block > (size_t{1} << 30)) {
    std::fprintf(stderr,
                 "usage: io_floor [--block BYTES] [--interleave] LEFT RIGHT OUTPUT_BYTES\n");
    return 1;
  }
  void* memory = nullptr;
  if (posix_memalign(&memory, 4096, block) != 0) {
    std::perror("posix_memalign");
    return 1;
  }
  auto* buffer = static_cast<char*>(memory);
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::open(argv[arg + i], O_RDONLY);
    if (fds[i] < 0) {
      std::perror(argv[arg + i]);
      return 1;
    }
  }
  if (interleave) {
    bool open[2] = {true, true};
    while (open[0] || open[1])
      for (int i = 0; i < 2; ++i)
        if (open[i] && ::read(fds[i], buffer, block) <= 0) open[i] = false;
  } else {
    for (int fd : fds)
      while (::read(fd, buffer, block) > 0) {
      }
  }
  long long left = std::atoll(argv[arg + 2]);
  while (left > 0) {
    size_t n = left < static_cast<long long>(block) ? static_cast<size_t>(left) : block;
    ssize_t written = ::write(1, buffer, n);
    if (written <= 0) {
      std::perror("write");
      return 1;
    }
    left -= written;
  }
  return 0;
}
