// The run's memory budget (pm_setmemorylimit): the rows it allocates and
// the pictures its decoders hold whole (progressive JPEGs, interlaced PNGs,
// HEIF pictures) are counted against one limit, so that a small file that
// claims a huge picture is refused, with a clear report, before the system
// is asked for the memory.
#pragma once

#include <cstdint>

struct pm_stream;

// Takes bytes of the budget; false, taking nothing, where they would pass
// the limit. Safe from any thread.
bool memory_take(uint64_t bytes);
void memory_give_back(uint64_t bytes);

// What is taken now.
uint64_t memory_held();

// The words that say how to raise the limit, or nullptr.
const char* memory_raise_hint();

// Takes bytes for what the stream's decoder holds of its picture, until
// the decoder ends (pm_give_back_picture_memory); where they would pass
// the limit, records that a picture of the kind named needs more than it
// allows, and how to raise it, and returns false.
bool pm_take_picture_memory(pm_stream* stream, const char* kind, uint64_t bytes);
void pm_give_back_picture_memory(pm_stream* stream);
