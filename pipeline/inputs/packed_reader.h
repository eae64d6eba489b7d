// A frame's packed rows (both views of each row in one room) read ahead on
// a thread of their own, into a ring of rooms: the run's thread then only
// hands rows to the workers and writes, while this one reads, which is the
// reader of a reader/mixer/writer pipeline. The reader waits when the ring
// is full of rows not yet given back. A row that cannot be read fails when
// it is asked for, on the thread that asks, as a read there would have.
#pragma once

#include "pair_input.h"

struct packed_reader;

// Starts reading the frame's rows rows of input (whose header was read and
// whose packed rows begun) into the caller's ring: ring_rows rooms of
// room_bytes at rooms, row y in room y % ring_rows, its views' places in
// left[y % ring_rows] and right[y % ring_rows].
pm_status start_packed_reader(pair_input* input, int rows, unsigned char* rooms, int ring_rows,
                              size_t room_bytes, const unsigned char** left,
                              const unsigned char** right, packed_reader** reader);

// View row y of each view, waiting until it is read. Rows are asked for in
// increasing order; a row stays valid until rows before a later one are
// given back.
pm_status packed_rows_at(packed_reader* reader, int y, const unsigned char** left,
                         const unsigned char** right);

// The rows before y are no longer needed: the reader may read over them.
void give_back_rows_before(packed_reader* reader, int y);

// Waits for the frame's last row to be read, then stops the thread and
// frees the reader; a row that could not be read fails then.
pm_status finish_packed_reader(packed_reader* reader);

// Stops the thread and frees the reader, after a failure elsewhere.
void abandon_packed_reader(packed_reader* reader);
