// The stream record and its buffered byte I/O, shared by the library's
// readers and writers. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane.h"

// Large enough that a read or write system call moves a lot of data at once,
// small enough that three streams and a few rows stay well inside the cache
// budget of a streaming run. The build may set another size (the fuzz build
// sets a tiny one); every caller asks for at most 64 bytes at once.
#ifndef CORVANE_STREAM_BUFFER_BYTES
#define CORVANE_STREAM_BUFFER_BYTES 131072
#endif
constexpr size_t pm_stream_buffer_size = CORVANE_STREAM_BUFFER_BYTES;

// Input buffers read into page-aligned memory, where the kernel copies
// fastest: the bytes a reader still needs are moved to just before
// pm_read_head, and each read lands at pm_read_head. So input data lies in
// buffer[begin, end) with end at most pm_read_head + pm_stream_buffer_size;
// output data in buffer[0, end) as before.
constexpr size_t pm_page_size = 4096;
constexpr size_t pm_read_head = pm_page_size;
static_assert(pm_stream_buffer_size >= 64, "a header must fit one stream buffer");

struct pm_stream {
  pm_stream* next_open;  // the library's list of open streams
  int fd;
  bool is_output;
  bool write_failed;  // a write error was already reported: never retry it
  char name[256];     // as given, for reports (which make it printable)

  unsigned char* buffer;
  size_t begin;  // input: next unread byte; output: unused
  size_t end;    // input: end of valid data; output: end of pending data
  bool at_eof;
  bool seekable;  // a regular file: lseek can skip raw rows

  // What the header said (input) or announced (output).
  bool has_header;
  int format;
  int width;
  int height;
  unsigned maxval;
  bool plain;
  int rows_done;

  // A JPEG or PNG decoder (input) or PNG encoder (output) and its rows of
  // bytes, owned by the codec that set them; codec_end frees them.
  void* codec;
  void (*codec_end)(pm_stream*);
  bool png_output;  // announced by pm_writepng
};

// Makes at least need bytes (need <= 64) available from s->begin, moving
// leftovers to just before the read head. Returns the number
// available, fewer than need only at end of file. Read errors are reported.
size_t stream_fill(pm_stream* s, size_t need);

// Returns room for at least need bytes (need <= pm_stream_buffer_size) at
// s->buffer + s->end, flushing pending output first when it is short.
unsigned char* stream_reserve(pm_stream* s, size_t need);

// Appends length bytes to an output stream's pending data, in pieces, since
// they may be more than a stream buffer holds.
void stream_append(pm_stream* s, const void* data, size_t length);

// Writes all pending output; a write error is reported.
void stream_flush(pm_stream* s);

// Before a report ends the process: writes what standard output still holds,
// ignoring errors, so a failed run keeps the rows it finished.
void stream_flush_stdout_for_exit();

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed: read-only
// on 0 and 1 (so that writing standard output fails), write-only on 2.
void stream_guard_standard_descriptors();

// Reads exactly length bytes into to; returns false at end of file before
// that (with the bytes that were there already consumed).
bool stream_read_exactly(pm_stream* s, unsigned char* to, size_t length);

// Frees every open stream without flushing; part of pm_release_all.
void stream_release_all();
