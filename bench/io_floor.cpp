// The I/O floor of the tool: reads both inputs whole in large blocks and
// writes as many bytes as the tool's output has, doing nothing else.
//   io_floor LEFT RIGHT OUTPUT_BYTES > sink
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: io_floor LEFT RIGHT OUTPUT_BYTES\n");
    return 1;
  }
  std::vector<char> block(1 << 20);
  for (int i = 1; i <= 2; ++i) {
    int fd = ::open(argv[i], O_RDONLY);
    if (fd < 0) {
      std::perror(argv[i]);
      return 1;
    }
    while (::read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  long long left = std::atoll(argv[3]);
  while (left > 0) {
    size_t n =
        left < static_cast<long long>(block.size()) ? static_cast<size_t>(left) : block.size();
    ssize_t written = ::write(1, block.data(), n);
    if (written <= 0) {
      std::perror("write");
      return 1;
    }
    left -= written;
  }
  return 0;
}
