// One zlib stream deflated in bands on worker threads, as pigz does: the
// data is cut into bands of a fixed size, each deflated on its own (primed
// with the 32 KiB before it, ended on a byte boundary by a sync flush),
// the bands joined in order, their Adler-32s combined. The bytes depend on
// the band size only, never on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct deflate_bands;

// Hands each piece of the stream, in order, to write; false from write
// stops the stream (it recorded why).
using deflate_writer = bool (*)(void* context, const unsigned char* bytes, size_t length);

// Starts a stream at zlib's level and strategy, on threads threads in all
// (1: on the caller's). nullptr when out of memory.
deflate_bands* start_deflate_bands(int level, int strategy, int threads, deflate_writer write,
                                   void* context);

// Adds bytes to the stream; a full band goes to a worker, and finished
// bands are written, in order. False when writing or deflating failed.
bool deflate_bands_add(deflate_bands* d, const unsigned char* bytes, size_t length);

// Deflates what is left, writes it all and the Adler-32; false on failure.
bool finish_deflate_bands(deflate_bands* d);

// Stops the workers and frees the stream, finished or not.
void free_deflate_bands(deflate_bands* d);

// What failed, for a report (after a false).
const char* deflate_bands_error(const deflate_bands* d);
