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

#include "corvane.h"

struct spool_entry;

// The spool made for this name, if any.
spool_entry* spool_find(const char* name);

// Makes s read from the spool, named for reports as the input was. False
// (with the report in s) when the spool cannot serve another stream now.
bool spool_attach(spool_entry* entry, pm_stream* s);

// Reads up to length bytes for s at its position. Returns the count, 0 at
// the end, or -1 after an error that it recorded in s.
ssize_t spool_read(pm_stream* s, unsigned char* to, size_t length);

// s no longer reads from its spool.
void spool_detach(pm_stream* s);

// Closes every spool; part of pm_release_all.
void spool_release_all();

// Whether standard input was taken by a spool.
bool spool_holds_standard_input();
