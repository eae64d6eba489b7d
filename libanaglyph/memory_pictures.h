// Pictures in the caller's memory: read as the PNM files they would be,
// row by row without a copy, and the run's PPM made back into a picture.
#pragma once

#include "anaglyph.h"
#include "corvane.h"

// Whether a caller's picture can be read, else the failure on ctx.
pm_status check_picture(pm_context* ctx, const anaglyph_picture& picture, const char* name);

// A stream that reads picture as a PGM or PPM file (16-bit samples big
// endian, as the format has them), named name.
pm_status open_picture_stream(pm_context* ctx, const anaglyph_picture& picture, const char* name,
                              pm_stream** stream);

// The PPM bytes the run wrote (malloc'd; taken over), as a picture whose
// pixels are those bytes, 16-bit samples in the machine's order.
pm_status ppm_bytes_to_picture(pm_context* ctx, unsigned char* bytes, size_t size,
                               anaglyph_picture* picture);
