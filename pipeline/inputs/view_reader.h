// One view's rows decoded ahead on a thread of their own, so that two
// views' decoders (two JPEGs, two PNGs) work at once: the rows go through a
// bounded ring, in order, and the reading thread waits when it is full. A
// row that cannot be read is reported when its turn comes, on the thread
// that asks for it, as a read there would have reported it.
#pragma once

#include "corvane.h"

struct view_reader;

// Starts reading rows rows of width pixels from stream, whose header was
// read.
view_reader* start_view_reader(pm_stream* stream, int width, unsigned maxval, int format, int rows);

// The next row, valid until the next call.
const rgb_pixel* next_view_row(view_reader* reader);

// Stops the thread (after the row it is reading) and frees the ring.
void stop_view_reader(view_reader* reader);
