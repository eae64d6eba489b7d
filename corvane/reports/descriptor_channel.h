// Channels: pipes inside the process, for a film's frames between the
// decoder's thread and the run, and the run and the encoder's. A kernel
// pipe costs a system call and two copies through the kernel for every 64
// KiB; on a 1080p film that is more than the mixing itself. A channel is a
// ring in memory that its one writer and its one reader copy into and out
// of. Each end has a descriptor number of its own (of a pipe nothing flows
// through), so that every part of the library that reads or writes a
// descriptor reads or writes a channel unchanged; the ends are closed
// through descriptor_close.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Opens a channel holding up to capacity bytes; false (errno set) when no
// descriptors or memory are left.
bool channel_open(size_t capacity, int* read_end, int* write_end);

// Whether fd is a channel's end; then the calls below do what read(2),
// write(2) and close(2) would on a pipe (a write after the reader is gone
// fails with EPIPE; a read after the writer is gone and the ring empty
// gives 0).
bool channel_is(int fd);
ssize_t channel_read(int fd, void* to, size_t length);
bool channel_write_fully(int fd, const void* data, size_t length);
void channel_close(int fd);
