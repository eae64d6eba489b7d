// The stream record and its buffered byte I/O, shared by the library's
// readers and writers. Not part of the public interface.
//
// A function that fails records one report line in the stream
// (stream_failf) and returns false (or a short count); the public calls
// turn that into their status, with the line on the stream's context
// (stream_status). A failure never unwinds through a codec's C frames, and
// a stream read on a thread of its own records only in itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "context/report_text.h"
#include "corvane.h"
#include "files/spool.h"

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

struct image_reader;
struct output_file;

// A program's sink takes the rows of a stream opened on it.
enum class image_encoding { ppm, png, jpeg, sink };

struct pm_stream {
  pm_context* context;
  int fd;
  bool is_output;
  bool failed;                  // error holds the report of the first failure
  pm_status failure;            // and what kind it is: pm_bad_input unless said
  bool write_failed;            // a write error was already reported: never retry it
  bool keeps_failures;          // pm_keepfailures: the context hears of them later
  char* name;                   // as given, whole, for reports (which make it printable)
  char error[pm_report_bytes];  // the whole report line, without the program's name

  unsigned char* buffer;
  size_t begin;  // input: next unread byte; output: unused
  size_t end;    // input: end of valid data; output: end of pending data
  bool at_eof;
  // Read by position (pread) rather than in turn: a regular file, or a
  // spooled copy held whole. Such a stream can be skipped in and read at
  // several places at once.
  bool seekable;
  uint64_t position;  // input, seekable: the file offset of buffer[end]
  // Input, seekable: no byte at or after this file offset is read (a
  // picture that is one field of a larger file); UINT64_MAX for none.
  uint64_t read_end;
  spool_reader spool;   // the copy an input that was spooled is read from
  output_file* target;  // output to a file: its temporary file, until closed

  // What the header said (input) or announced (output).
  bool has_header;
  int format;
  int width;
  int height;
  unsigned maxval;
  bool plain;
  int rows_done;

  // The input's format, chosen from its first bytes, and its decoder's
  // state (or, for output, the PNG encoder's), which codec_end frees.
  const image_reader* reader;
  void* codec;
  void (*codec_end)(pm_stream*);
  uint64_t memory_taken;  // of the memory budget, for the decoder's picture
  // Output: what the rows are encoded as, announced by pm_writepng or
  // pm_writejpeg before the header.
  image_encoding encoding;
  int jpeg_quality;

  // A row of pixels for packed rows that go through the pixel readers and
  // writers (malloc'd, grown to the widest; freed with the stream).
  rgb_pixel* packing_row;
  size_t packing_capacity;

  // Metadata. Input: a JPEG's EXIF (the TIFF structure after "Exif\0\0")
  // and ICC profile, and whether its orientation was applied to the rows.
  // Output: what pm_copymetadata gave it, written with the picture by the
  // JPEG and PNG writers (malloc'd; freed with the stream).
  unsigned char* exif;
  size_t exif_size;
  unsigned char* icc;
  size_t icc_size;
  bool exif_oriented;  // input: the rows are turned as EXIF said; output: say 1 now
  bool drop_gps;       // output: write no GPS block

  // Input from a file that holds several pictures by item (HEIF): the one
  // to read, 0 for the file's primary picture.
  uint32_t container_item;
  // Input: a JPEG decoded at 1/reduction of its size (pm_reducejpeg).
  int reduction;

  // A program's own source or sink of rows (pm_openrowsource,
  // pm_openrowsink), and its state.
  const pm_rowsource* row_source;
  const pm_rowsink* row_sink;
  void* row_state;

  // A program's own source of bytes (pm_openbytesource), and its state.
  const pm_bytesource* byte_source;
  void* byte_state;

  // Output kept in memory instead of a descriptor (a view of an MPO being
  // written), grown as it is flushed (malloc'd; freed with the stream).
  bool to_memory;
  unsigned char* memory;
  size_t memory_size, memory_capacity;
};

// Records the stream's first failure as a report line and returns false;
// it is bad input unless s->failure was set to another status first.
bool stream_failf(pm_stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same for an input or output error, and for memory.
bool stream_fail_io(pm_stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool stream_fail_memory(pm_stream* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// What a public call says of a stream that failed: its line on the context,
// and its status.
pm_status stream_status(const pm_stream* s);

// A public call misused on the stream: the line on the context, pm_misuse.
pm_status stream_misuse(const pm_stream* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Records that a row to be written holds a sample above the stream's
// maxval (largest), and returns false.
bool stream_fail_above_maxval(pm_stream* s, uint32_t largest);

// Makes at least need bytes (need <= 64) available from s->begin, moving
// leftovers to just before the read head. Returns the number available,
// fewer than need at end of file or after a read error (then s->failed).
size_t stream_fill(pm_stream* s, size_t need);

// Returns room for at least need bytes (need <= pm_stream_buffer_size) at
// s->buffer + s->end, flushing pending output first when it is short; nullptr
// after a write error (recorded).
unsigned char* stream_reserve(pm_stream* s, size_t need);

// Appends length bytes to an output stream's pending data, in pieces, since
// they may be more than a stream buffer holds. False after a write error.
bool stream_append(pm_stream* s, const void* data, size_t length);

// Writes all pending output. False after a write error (recorded).
bool stream_flush(pm_stream* s);

// Reads exactly length bytes into to; false at end of file before that
// (with the bytes that were there consumed) or on a read error (s->failed).
bool stream_read_exactly(pm_stream* s, unsigned char* to, size_t length);

// An output stream whose bytes are kept in memory (s->memory), for a
// writer that puts several encoded pictures together; nullptr (recorded on
// the context) without memory.
pm_stream* stream_open_memory(pm_context* ctx, const char* name);

// A new stream record on a descriptor; nullptr (recorded) without memory.
pm_stream* stream_new(pm_context* ctx, int fd, bool is_output, const char* name);

// Ends a memory stream's picture (its encoder) and flushes it into its
// memory, as pm_close would before putting a file in place; false after a
// failure, which it recorded. The stream stays open.
bool stream_finish_memory(pm_stream* s);

// Moves a seekable input to a file offset. Bytes already buffered at or
// after the offset are kept, so that skipping forward (a segment, a field)
// costs no read; anything else is dropped.
void stream_seek(pm_stream* s, uint64_t offset);

// Makes a seekable input read only the bytes [offset, end) of its file, from
// offset on: one picture inside a larger file. Nothing buffered is kept.
void stream_select(pm_stream* s, uint64_t offset, uint64_t end);

// The length of a seekable input (a regular file, or a spool held whole);
// false for another stream or when it cannot be known.
bool stream_length(const pm_stream* s, uint64_t* length);

// The file offset of the next unread byte of a seekable input.
uint64_t stream_tell(const pm_stream* s);

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed: read-only
// on 0 and 1 (so that writing standard output fails), write-only on 2.
void stream_guard_standard_descriptors();
