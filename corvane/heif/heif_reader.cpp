// HEIF pictures through libheif. libheif decodes a picture whole, so the
// file is read into memory (it must fit the memory limit, with the decoded
// picture: 3 bytes a pixel, 6 above 8 bits), decoded, and its rows handed
// out from there. The picture comes turned and mirrored as the file says
// (libheif applies its transformations), with its EXIF and ICC profile.
#include "files/stream.h"
#include "heif/heif.h"

#ifdef CORVANE_WITH_HEIF

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/memory_limit.h"
#include "heif/heif_library.h"
#include "mpo_and_exif/exif.h"

namespace {

// The loaded library's calls; only after heif_library gave them.
const heif_calls& lib() { return *heif_library(nullptr); }

// A context that refuses, inside libheif, a picture whose sides could not
// fit the memory limit whatever its shape (a square of it, or a strip a
// sixteenth as tall): what a grid declares is checked before its tiles
// are put together.
heif_context* new_context(const pm_context* ctx) {
  heif_context* context = lib().heif_context_alloc();
  const double square_side = std::sqrt(static_cast<double>(pm_memorylimit(ctx)) / 6);
  const double longest = std::min(32768.0, 4 * square_side);
  lib().heif_context_set_maximum_image_size_limit(context, static_cast<int>(longest));
  return context;
}

// What the stream's codec pointer holds between begin and end. The plane points into the image, so
// it lives as long as the image does; stride is the distance in bytes between rows and may exceed
// the bytes of pixels in one.
struct heif_decoded {
  heif_image* image;
  const uint8_t* plane;
  int stride;
  bool wide;  // 16-bit little-endian samples
};

heif_decoded* decoded_of(pm_stream* s) { return static_cast<heif_decoded*>(s->codec); }

// The rest of the stream, whole, within the memory limit.
unsigned char* read_all(pm_stream* s, size_t* size) {
  size_t capacity = 1 << 20, used = 0;
  auto* bytes = static_cast<unsigned char*>(std::malloc(capacity));
  for (;;) {
    if (bytes == nullptr) {
      stream_failf(s, "out of memory: cannot read %s", s->name);
      return nullptr;
    }
    const size_t available = stream_fill(s, 1);
    if (available == 0) break;
    const uint64_t limit = pm_memorylimit(s->context);
    if (used + available > limit - std::min<uint64_t>(s->context->memory_held, limit)) {
      std::free(bytes);
      pm_take_picture_memory(s, "a HEIF file", used + available);
      return nullptr;
    }
    if (used + available > capacity) {
      while (used + available > capacity) capacity *= 2;
      auto* grown = static_cast<unsigned char*>(std::realloc(bytes, capacity));
      if (grown == nullptr) std::free(bytes);
      bytes = grown;
      continue;
    }
    std::memcpy(bytes + used, s->buffer + s->begin, available);
    used += available;
    s->begin += available;
  }
  if (s->failed) {
    std::free(bytes);
    return nullptr;
  }
  *size = used;
  return bytes;
}

// What libheif's error says, in the run's words: the size limit it was
// given is the memory limit's.
bool over_memory_limit(const heif_error& e) {
  return e.code == heif_error_Memory_allocation_error &&
         e.subcode == heif_suberror_Security_limit_exceeded;
}

std::string heif_fault(const pm_context* ctx, const heif_error& e) {
  const std::string words = e.message != nullptr ? e.message : "";
  if (!over_memory_limit(e)) return "bad HEIF: " + words;
  return "its pictures are larger than the memory limit of " +
         std::to_string(pm_memorylimit(ctx) >> 20) + " MiB allows (" + words +
         "): --memory-limit=SIZE raises it";
}

bool fail_heif(pm_stream* s, const heif_error& e) {
  const std::string fault = heif_fault(s->context, e);
  if (over_memory_limit(e)) return stream_fail_memory(s, "%s: %s", s->name, fault.c_str());
  return stream_failf(s, "%s: %s", s->name, fault.c_str());
}

// The handle's EXIF (its TIFF structure, after the 4-byte offset HEIF
// puts before it) and ICC profile, into the stream.
void take_metadata(pm_stream* s, heif_image_handle* handle) {
  // Metadata is optional: whatever is absent, malformed or too big to allocate is left out, and
  // the picture is still read.
  heif_item_id id;
  if (lib().heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
    const size_t size = lib().heif_image_handle_get_metadata_size(handle, id);
    auto* block = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
    if (block != nullptr && size > 4 &&
        lib().heif_image_handle_get_metadata(handle, id, block).code == heif_error_Ok) {
      // The offset counts from the end of its own four bytes: 0, 0, 0, 6 gives 4 + 6 = 10, where
      // the TIFF structure should start. Testing skip < size first keeps size - skip from
      // wrapping.
      const size_t skip =
          4 + (static_cast<size_t>(block[0]) << 24 | block[1] << 16 | block[2] << 8 | block[3]);
      if (skip < size && exif_is_tiff(block + skip, size - skip)) {
        s->exif = static_cast<unsigned char*>(std::malloc(size - skip));
        if (s->exif != nullptr) {
          std::memcpy(s->exif, block + skip, size - skip);
          s->exif_size = size - skip;
        }
      }
    }
    std::free(block);
  }
  // The size is stored after the profile has been fetched, and the pointer is cleared on failure,
  // so the two fields agree.
  const size_t icc_size = lib().heif_image_handle_get_raw_color_profile_size(handle);
  if (icc_size > 0) {
    s->icc = static_cast<unsigned char*>(std::malloc(icc_size));
    if (s->icc != nullptr &&
        lib().heif_image_handle_get_raw_color_profile(handle, s->icc).code == heif_error_Ok) {
      s->icc_size = icc_size;
    } else {
      std::free(s->icc);
      s->icc = nullptr;
    }
  }
  // The rows are as the picture is shown: an orientation tag says 1.
  s->exif_oriented = true;
}

bool begin(pm_stream* s) {
  const char* why = "";
  if (heif_library(&why) == nullptr)
    return stream_failf(s, "%s: a HEIF picture, but libheif cannot be loaded: %s", s->name, why);
  if (!lib().heif_have_decoder_for_format(heif_compression_HEVC))
    return stream_failf(s,
                        "%s: a HEIF picture, but libheif has no HEVC decoder (install "
                        "libheif-plugin-libde265 or libde265)",
                        s->name);
  std::free(s->exif);
  std::free(s->icc);
  s->exif = s->icc = nullptr;
  s->exif_size = s->icc_size = 0;
  size_t size = 0;
  unsigned char* file = read_all(s, &size);
  if (file == nullptr) return false;
  heif_context* context = new_context(s->context);
  heif_error e = lib().heif_context_read_from_memory_without_copy(context, file, size, nullptr);
  heif_image_handle* handle = nullptr;
  if (e.code == heif_error_Ok)
    e = s->container_item != 0
            ? lib().heif_context_get_image_handle(context, s->container_item, &handle)
            : lib().heif_context_get_primary_image_handle(context, &handle);
  if (e.code != heif_error_Ok) {
    // The error's words are the context's: said before it is freed.
    fail_heif(s, e);
    lib().heif_context_free(context);
    std::free(file);
    return false;
  }
  const int width = lib().heif_image_handle_get_width(handle);
  const int height = lib().heif_image_handle_get_height(handle);
  const int bits = lib().heif_image_handle_get_luma_bits_per_pixel(handle);
  const bool wide = bits > 8;
  // The file, the picture as libheif decodes it (its planes, at most as
  // many bytes as the interleaved picture) and the picture handed out;
  // each view of a stereo file is decoded by its own stream, and counts.
  const uint64_t picture = static_cast<uint64_t>(width > 0 ? width : 0) *
                           static_cast<uint64_t>(height > 0 ? height : 0) * (wide ? 6 : 3);
  if (!pm_take_picture_memory(s, "a HEIF picture", 2 * picture + size)) {
    lib().heif_image_handle_release(handle);
    lib().heif_context_free(context);
    std::free(file);
    return false;
  }
  heif_image* image = nullptr;
  e = lib().heif_decode_image(
      handle, &image, heif_colorspace_RGB,
      wide ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, nullptr);
  if (e.code == heif_error_Ok)
    take_metadata(s, handle);
  else
    fail_heif(s, e);
  lib().heif_image_handle_release(handle);
  lib().heif_context_free(context);
  std::free(file);
  if (e.code != heif_error_Ok) return false;
  auto* d = static_cast<heif_decoded*>(std::calloc(1, sizeof(heif_decoded)));
  if (d == nullptr) {
    lib().heif_image_release(image);
    return stream_failf(s, "out of memory: cannot decode %s", s->name);
  }
  d->image = image;
  d->wide = wide;
  d->plane = lib().heif_image_get_plane_readonly(image, heif_channel_interleaved, &d->stride);
  s->codec = d;
  s->width = lib().heif_image_get_primary_width(image);
  s->height = lib().heif_image_get_primary_height(image);
  s->maxval = wide ? (1u << (bits > 16 ? 16 : bits)) - 1 : 255;
  s->format = heif_format;
  if (d->plane == nullptr || s->width <= 0 || s->height <= 0)
    return stream_failf(s, "%s: bad HEIF: a picture without pixels", s->name);
  return true;
}

// Finds its row from rows_done but does not advance it; skip_rows, by contrast, does.
bool read_row(pm_stream* s, rgb_pixel* row) {
  const heif_decoded* d = decoded_of(s);
  const uint8_t* p = d->plane + static_cast<size_t>(s->rows_done) * static_cast<size_t>(d->stride);
  if (d->wide) {
    // Low byte first: 0xff, 0x03 is 1023. With a maxval of 1023, a stored 1024 is delivered as
    // 1023.
    for (int x = 0; x < s->width; ++x, p += 6) {
      row[x] = {static_cast<uint32_t>(p[0] | p[1] << 8), static_cast<uint32_t>(p[2] | p[3] << 8),
                static_cast<uint32_t>(p[4] | p[5] << 8)};
      // A sample above the depth's largest is never delivered.
      if (row[x].r > s->maxval) row[x].r = s->maxval;
      if (row[x].g > s->maxval) row[x].g = s->maxval;
      if (row[x].b > s->maxval) row[x].b = s->maxval;
    }
    return true;
  }
  for (int x = 0; x < s->width; ++x, p += 3) row[x] = {p[0], p[1], p[2]};
  return true;
}

// Rows of 8-bit pictures already lie as three bytes a pixel, so they can be copied as they are.
// read_packed_row relies on this being true, since it copies 3 bytes a pixel whatever the depth.
bool packs_rows(const pm_stream* s) { return !decoded_of(const_cast<pm_stream*>(s))->wide; }

bool read_packed_row(pm_stream* s, unsigned char* row) {
  const heif_decoded* d = decoded_of(s);
  // Copies the pixels alone, not the padding that stride may include.
  std::memcpy(row, d->plane + static_cast<size_t>(s->rows_done) * static_cast<size_t>(d->stride),
              3 * static_cast<size_t>(s->width));
  return true;
}

// All rows are decoded already, so skipping is just counting; the scratch row goes unused.
bool skip_rows(pm_stream* s, rgb_pixel*, int count) {
  s->rows_done += count;
  return true;
}

// A HEIF stream holds the one picture it was opened for.
bool next_image(pm_stream*, bool* another) {
  *another = false;
  return true;
}

// Does nothing when codec is null, as after an earlier call. The image is released before the
// struct that holds its pointer.
void end(pm_stream* s) {
  heif_decoded* d = decoded_of(s);
  if (d == nullptr) return;
  lib().heif_image_release(d->image);
  std::free(d);
  s->codec = nullptr;
}

}  // namespace

// Asks at run time, not just at build time: the first call loads libheif, and false also means
// that it could not be loaded or has no HEVC decoder.
bool heif_built_in() {
  if (heif_library(nullptr) == nullptr) return false;
  return lib().heif_have_decoder_for_format(heif_compression_HEVC) != 0;
}

namespace {

// The size of an item's picture, or false where libheif cannot give it.
bool picture_size(heif_context* context, uint32_t item, uint64_t* pixels, std::string* error) {
  heif_image_handle* handle = nullptr;
  const heif_error e = lib().heif_context_get_image_handle(context, item, &handle);
  if (e.code != heif_error_Ok) {
    *error = e.message != nullptr ? e.message : "";
    return false;
  }
  *pixels = static_cast<uint64_t>(std::max(0, lib().heif_image_handle_get_width(handle))) *
            static_cast<uint64_t>(std::max(0, lib().heif_image_handle_get_height(handle)));
  lib().heif_image_handle_release(handle);
  return true;
}

// Of the file's stereo groups, the one of the largest pictures; fault says
// why none serves where none does.
bool pick_group(heif_context* context, const unsigned char* file, size_t size,
                const heif_boxes& boxes, uint32_t* items, std::string* fault) {
  uint64_t best = 0;
  bool found = false;
  for (int g = 0; g < boxes.groups; ++g) {
    const uint32_t* eyes = boxes.group[g];
    if (eyes[0] == eyes[1]) {
      *fault = "its stereo group names one picture as both views";
      continue;
    }
    uint64_t pixels[2] = {0, 0};
    bool readable = true;
    for (int eye = 0; eye < 2 && readable; ++eye) {
      std::string error;
      readable = picture_size(context, eyes[eye], &pixels[eye], &error);
      char type[4];
      if (!readable && heif_item_type(file, size, eyes[eye], type) &&
          std::memcmp(type, "lhv1", 4) == 0)
        *fault =
            "its right view is a layer of the left (an lhv1 item, as MV-HEVC codes a second "
            "view), which this build's libheif cannot decode: convert it to two pictures first";
      else if (!readable)
        *fault = "its stereo group names a picture that cannot be read: " + error;
    }
    const uint64_t smaller = std::min(pixels[0], pixels[1]);
    if (readable && smaller > best) {
      best = smaller;
      items[0] = eyes[0];
      items[1] = eyes[1];
      found = true;
    }
  }
  return found;
}

// Two top-level pictures of one size, where no group pairs them.
bool pick_two_pictures(heif_context* context, uint32_t* items, std::string* fault) {
  const int count = lib().heif_context_get_number_of_top_level_images(context);
  heif_item_id ids[2];
  if (count != 2 || lib().heif_context_get_list_of_top_level_image_IDs(context, ids, 2) != 2) {
    *fault = "a HEIF file of " + std::to_string(count) + " picture" + (count == 1 ? "" : "s") +
             " and no stereo group: a pair needs two";
    return false;
  }
  heif_image_handle* a = nullptr;
  heif_image_handle* b = nullptr;
  const bool alike =
      lib().heif_context_get_image_handle(context, ids[0], &a).code == heif_error_Ok &&
      lib().heif_context_get_image_handle(context, ids[1], &b).code == heif_error_Ok &&
      lib().heif_image_handle_get_width(a) == lib().heif_image_handle_get_width(b) &&
      lib().heif_image_handle_get_height(a) == lib().heif_image_handle_get_height(b);
  if (a != nullptr) lib().heif_image_handle_release(a);
  if (b != nullptr) lib().heif_image_handle_release(b);
  if (!alike) {
    *fault = "its two pictures differ in size and no stereo group pairs them";
    return false;
  }
  items[0] = ids[0];
  items[1] = ids[1];
  return true;
}

}  // namespace

bool heif_stereo_pair(pm_stream* s, heif_pair* pair, char* why, size_t why_size) {
  *pair = heif_pair{};
  const char* missing = "";
  if (heif_library(&missing) == nullptr) {
    std::snprintf(why, why_size, "libheif cannot be loaded: %s", missing);
    return false;
  }
  stream_seek(s, 0);
  size_t size = 0;
  unsigned char* file = read_all(s, &size);
  if (file == nullptr) {
    std::snprintf(why, why_size, "%s", "the file cannot be read whole");
    return false;
  }
  const heif_boxes boxes = read_heif_boxes(file, size);
  pair->grouped = boxes.groups > 0;
  heif_context* context = new_context(s->context);
  const heif_error e =
      lib().heif_context_read_from_memory_without_copy(context, file, size, nullptr);
  std::string fault;
  bool found = false;
  if (e.code != heif_error_Ok)
    fault = heif_fault(s->context, e);
  else if (boxes.groups > 0)
    found = pick_group(context, file, size, boxes, pair->items, &fault);
  else
    found = pick_two_pictures(context, pair->items, &fault);
  lib().heif_context_free(context);
  std::free(file);
  if (!found) {
    std::snprintf(why, why_size, "%s", fault.c_str());
    return false;
  }
  // The adjustment is the pair's; each eye carries it.
  for (int k = 0; k < boxes.adjusted; ++k)
    if (boxes.adjusted_item[k] == pair->items[0] || boxes.adjusted_item[k] == pair->items[1]) {
      pair->has_offset = true;
      pair->offset_share = boxes.adjustment[k] / 10000.0;
    }
  return true;
}

const image_reader heif_reader = {"HEIF",     begin, read_row,   skip_rows,
                                  next_image, end,   packs_rows, read_packed_row};

#else

#include <cstdio>

namespace {

bool begin(pm_stream* s) {
  s->failure = pm_unsupported;
  return stream_failf(s, "%s: a HEIF picture, but this build reads no HEIF (libheif was missing)",
                      s->name);
}
bool read_row(pm_stream*, rgb_pixel*) { return false; }
bool next_image(pm_stream*, bool*) { return false; }
void end(pm_stream*) {}

}  // namespace

bool heif_built_in() { return false; }

bool heif_stereo_pair(pm_stream*, heif_pair*, char* why, size_t why_size) {
  std::snprintf(why, why_size, "%s",
                "a HEIF file, but this build reads no HEIF (libheif was "
                "missing)");
  return false;
}

// The two packed-row entries are null, as no rows are decoded in this build.
const image_reader heif_reader = {"HEIF",     begin, read_row, reader_skip_by_reading,
                                  next_image, end,   nullptr,  nullptr};

#endif
