// Reading and writing file descriptors as a streaming filter must: retrying
// after EINTR, and waiting with poll(2) on a descriptor that another program
// left non-blocking. The bottom of the library: it reports nothing itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads up to length bytes from fd (waiting while a non-blocking descriptor
// has none yet). Returns the count, 0 at end of file, or -1 (errno set).
ssize_t descriptor_read(int fd, void* to, size_t length);

// Reads up to length bytes at a file offset. As descriptor_read.
ssize_t descriptor_read_at(int fd, void* to, size_t length, uint64_t offset);

// Writes length bytes to fd. Returns false (errno set) on an error.
bool descriptor_write_fully(int fd, const void* data, size_t length);

// Closes fd as close(2) does.
int descriptor_close(int fd);
