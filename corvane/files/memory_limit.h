// What a decoder holds of its picture, taken of its context's memory budget
// (pm_setmemorylimit) while it holds it, so that a small file that claims a
// huge picture is refused, with a clear report, before the system is asked
// for the memory.
#pragma once

#include <cstdint>

struct pm_stream;

// Takes bytes for what the stream's decoder holds of its picture, until
// the decoder ends (pm_give_back_picture_memory); where they would pass
// the limit, records that a picture of the kind named needs more than it
// allows, and how to raise it, and returns false.
bool pm_take_picture_memory(pm_stream* stream, const char* kind, uint64_t bytes);
void pm_give_back_picture_memory(pm_stream* stream);
