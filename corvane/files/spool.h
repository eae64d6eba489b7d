// Inputs that are not regular files (standard input, pipes, process
// substitution) made readable more than once, through a temporary copy that
// is removed from its folder as soon as it is made. The copy is read by
// position, so no /proc name is needed to open it again.
//
// Held whole, the copy serves any number of streams at once, each at its own
// place (an MPO file's two views). Kept from the first read, the first stream
// copies what it reads as it goes, and the stream after it reads that copy
// and then goes on where the first one stopped: a measuring pass over the
// first frame of a film costs the copy of that frame, not of the film.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct spool_entry;

// A stream's hold on a spool: the copy it reads, and whether it is the
// first stream, which copies what it reads from the source.
struct spool_reader {
  spool_entry* entry;  // nullptr: the stream reads no spool
  bool recording;
};

struct pm_context;

// The spool made for this name, if any.
spool_entry* spool_find(const pm_context* ctx, const char* name);

// Makes reader read from the spool. False, with the reason in why (size
// bytes), when the spool cannot serve another reader now.
bool spool_attach(spool_entry* entry, spool_reader* reader, char* why, size_t size);

// Whether the spool holds its input whole, so that it can be read anywhere.
bool spool_is_whole(const spool_entry* entry);

// The length of a spool held whole; false for one that is not.
bool spool_whole_length(const spool_entry* entry, uint64_t* length);

// Reads up to length bytes at *position (the stream's offset in the input)
// and moves it on; name is the input's, for the reason. Returns the count,
// 0 at the end, or -1 with the reason in why.
ssize_t spool_read(const spool_reader& reader, uint64_t* position, const char* name,
                   unsigned char* to, size_t length, char* why, size_t size);

// The reader no longer reads its spool.
void spool_detach(spool_reader* reader);

// Closes every spool of the context, as it is freed.
void spool_release_all(pm_context* ctx);
