// Reading and writing file descriptors as a streaming filter must: retrying
// after EINTR, and waiting with poll(2) on a descriptor that another program
// left non-blocking. The bottom of the library: it reports nothing itself.
#pragma once

#include <cstddef>

// Whether a failed call's errno only says that a non-blocking descriptor
// has nothing to give, or no room, now.
bool descriptor_would_block(int error);

// Waits until fd is ready for events (POLLIN or POLLOUT).
void descriptor_wait(int fd, short events);

// Writes length bytes to fd. Returns false (errno set) on an error.
bool descriptor_write_fully(int fd, const void* data, size_t length);
