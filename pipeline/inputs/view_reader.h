// One view's rows decoded ahead on a thread of their own, so that two
// views' decoders (two JPEGs, two PNGs) work at once: the rows go through a
// bounded ring, in order, and the reading thread waits when it is full. A
// row that cannot be read fails when its turn comes, on the thread that
// asks for it, as a read there would have failed.
#pragma once

#include "corvane.h"

struct view_reader;

// Starts reading rows rows of width pixels from stream, whose header was
// read; the stream keeps its failures to itself meanwhile.
pm_status start_view_reader(pm_context* ctx, pm_stream* stream, int width, unsigned maxval,
                            int rows, view_reader** reader);

// The next row, valid until the next call.
pm_status next_view_row(view_reader* reader, const rgb_pixel** row);

// Stops the thread (after the row it is reading) and frees the ring.
void stop_view_reader(view_reader* reader);
