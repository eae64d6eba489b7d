// The limit on what one picture may take when its format makes the decoder
// hold it whole (pm_setmemorylimit), as the decoders report it.
#pragma once

#include <cstdint>

struct pm_stream;

// Records that a picture of the kind named needs more memory than the
// limit allows when held whole, and how to raise it; returns false.
bool pm_fail_memory_limit(pm_stream* stream, const char* kind, uint64_t needed_bytes);
