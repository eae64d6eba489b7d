// libheif, loaded the first time a HEIF picture is met: linked in, it and
// the codecs it brings (x265, libde265, aom, dav1d) take 30 MB of address
// space in every run, which a run of PNM files under a limit on it lacks.
// Its calls are looked up once, by name, into this table.
#pragma once

#ifdef CORVANE_WITH_HEIF

#include <libheif/heif.h>

// clang-format off
#define CORVANE_HEIF_CALLS(X) \
  X(heif_init) \
  X(heif_context_alloc) \
  X(heif_context_free) \
  X(heif_context_set_maximum_image_size_limit) \
  X(heif_context_read_from_memory_without_copy) \
  X(heif_context_get_image_handle) \
  X(heif_context_get_number_of_top_level_images) \
  X(heif_context_get_primary_image_handle) \
  X(heif_context_get_list_of_top_level_image_IDs) \
  X(heif_decode_image) \
  X(heif_have_decoder_for_format) \
  X(heif_image_get_plane_readonly) \
  X(heif_image_get_primary_height) \
  X(heif_image_get_primary_width) \
  X(heif_image_handle_get_height) \
  X(heif_image_handle_get_width) \
  X(heif_image_handle_get_luma_bits_per_pixel) \
  X(heif_image_handle_get_list_of_metadata_block_IDs) \
  X(heif_image_handle_get_metadata) \
  X(heif_image_handle_get_metadata_size) \
  X(heif_image_handle_get_raw_color_profile) \
  X(heif_image_handle_get_raw_color_profile_size) \
  X(heif_image_handle_release) \
  X(heif_image_release)
// clang-format on

struct heif_calls {
#define CORVANE_HEIF_POINTER(name) decltype(&::name) name;
  CORVANE_HEIF_CALLS(CORVANE_HEIF_POINTER)
#undef CORVANE_HEIF_POINTER
};

// The table, libheif loaded and started (heif_init) on the first call; or
// nullptr, with *why saying why it could not be loaded.
const heif_calls* heif_library(const char** why);

#endif
