// HEIF files for the tests, written and read with libheif itself, beside
// the tool's reader:
//
//   heif_fixture write OUT A.ppm [B.ppm ...] [ster I J]... [primary I] [adjust N]
//                      [lhv1 I] [exif TIFF] [icc PROFILE]
//       top-level pictures (A first in the file); each ster, a stereo pair
//       group of the pictures at places I and J, left first, added to the
//       meta box as libheif 1.15 cannot write one; primary, the picture at
//       place I the file's primary (as newer iPhones make a picture that is
//       neither eye); adjust, Apple's horizontal disparity adjustment N
//       (hundredths of a per cent of the width) as one property of both eyes
//       of the first group, as the Vision Pro writes it; lhv1, the picture
//       at place I listed as a layer of another (an MV-HEVC second view,
//       which libheif 1.15 does not know); the first picture with the EXIF
//       (a TIFF structure) and ICC profile in the files named
//   heif_fixture dump IN INDEX OUT.ppm
//       the top-level picture at place INDEX, decoded to a raw PPM
#include <libheif/heif.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// x265, which libheif encodes with, keeps a table it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace {

// Being noreturn, it lets callers go on without a return of their own, as main does at its end.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "heif_fixture: %s\n", what.c_str());
  std::exit(2);
}

void check(const heif_error& e, const char* what) {
  if (e.code != heif_error_Ok) fail(std::string(what) + ": " + e.message);
}

// Rows are packed without padding, so rgb holds width * height * 3 bytes and row y begins at y *
// width * 3.
struct picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Header fields are split at whitespace only. A comment in the header makes the extraction fail
// and leaves maxval at 0, so such a file is refused.
picture read_ppm(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  picture p;
  in >> magic >> p.width >> p.height >> maxval;
  // Takes the single whitespace byte after maxval; left in place, it would become the first sample
  // and shift the whole raster by one byte.
  in.get();
  if (magic != "P6" || maxval != 255) fail(std::string(path) + ": not an 8-bit raw PPM");
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  return p;
}

// The bytes are widened before the shift because a uint8_t promotes to int, where a top byte of
// 0x80 or more would not fit after a shift by 24.
uint32_t big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Reads a big-endian number of up to 8 bytes: 01 02 gives 0x0102. Zero bytes give 0, which suits
// iloc fields that are declared absent.
uint64_t read_n(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Fills from the last byte backwards, so the low byte lands at the end; bits that do not fit in
// the given width are dropped.
void write_n(uint8_t* p, int bytes, uint64_t v) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Moves every file offset in the iloc box at [at, end) on by shift.
void shift_iloc(std::vector<uint8_t>& f, size_t at, int64_t shift) {
  // The caller passes the position just after the box's size and type, where one version byte and
  // three flag bytes come first.
  const int version = f[at];
  size_t p = at + 4;
  // Field widths are packed two to a byte: 0x44 means offsets and lengths of 4 bytes each. The low
  // half of the second byte counts as an index width only from version 1 on.
  const int offset_size = f[p] >> 4, length_size = f[p] & 15;
  const int base_size = f[p + 1] >> 4, index_size = version >= 1 ? (f[p + 1] & 15) : 0;
  p += 2;
  const uint32_t items = version < 2 ? static_cast<uint32_t>(read_n(&f[p], 2))
                                     : static_cast<uint32_t>(read_n(&f[p], 4));
  p += version < 2 ? 2 : 4;
  for (uint32_t i = 0; i < items; ++i) {
    p += version < 2 ? 2 : 4;  // item ID
    int method = 0;
    if (version >= 1) {
      // Only method 0 gives positions in the file. The other methods count from the start of other
      // data, so their offsets stay as they are. Version 0 has no such field and keeps method 0.
      method = static_cast<int>(read_n(&f[p], 2) & 15);
      p += 2;
    }
    p += 2;  // data reference index
    const size_t base_at = p;
    p += static_cast<size_t>(base_size);
    const uint32_t extents = static_cast<uint32_t>(read_n(&f[p], 2));
    p += 2;
    // A position is the base plus the extent's offset, so only one of them may move: with a base
    // of 1000 and a shift of 36 the base becomes 1036 and the extents keep their values. Moving
    // both would count the shift twice.
    if (method == 0 && base_size > 0)
      write_n(&f[base_at], base_size, read_n(&f[base_at], base_size) + shift);
    for (uint32_t e = 0; e < extents; ++e) {
      p += static_cast<size_t>(index_size);
      if (method == 0 && base_size == 0)
        write_n(&f[p], offset_size, read_n(&f[p], offset_size) + shift);
      p += static_cast<size_t>(offset_size + length_size);
    }
  }
}

// The box of the given type among the boxes of [at, end), or false.
bool find_box(const std::vector<uint8_t>& f, size_t at, size_t end, const char* type, size_t* found,
              size_t* found_size) {
  while (at + 8 <= end) {
    const uint32_t size = big32(&f[at]);
    if (size < 8 || size > end - at) return false;
    if (std::memcmp(&f[at + 4], type, 4) == 0) {
      *found = at;
      *found_size = size;
      return true;
    }
    at += size;
  }
  return false;
}

// The meta box (a full box: its children start 12 bytes in).
void meta_box(const std::vector<uint8_t>& f, size_t* meta, size_t* size) {
  if (!find_box(f, 0, f.size(), "meta", meta, size)) fail("no meta box");
}

// Inserts bytes at place inside meta, each box of path (meta first, then
// the box within it...) growing by their size, and the pictures' offsets
// (in iloc) moved past them: everything here lies before the pictures.
void insert_in_meta(std::vector<uint8_t>& f, const std::vector<size_t>& path, size_t place,
                    const std::vector<uint8_t>& bytes) {
  size_t meta = 0, meta_size = 0;
  meta_box(f, &meta, &meta_size);
  size_t iloc = 0, iloc_size = 0;
  if (find_box(f, meta + 12, meta + meta_size, "iloc", &iloc, &iloc_size))
    shift_iloc(f, iloc + 8, static_cast<int64_t>(bytes.size()));
  for (size_t box : path) put32(&f[box], static_cast<uint32_t>(big32(&f[box]) + bytes.size()));
  f.insert(f.begin() + static_cast<long>(place), bytes.begin(), bytes.end());
}

// Adds a grpl box holding a 'ster' group for each pair, at the end of the
// meta box.
void add_stereo_groups(std::vector<uint8_t>& f,
                       const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  size_t meta = 0, meta_size = 0;
  meta_box(f, &meta, &meta_size);
  std::vector<uint8_t> groups(8, 0);
  std::memcpy(&groups[4], "grpl", 4);
  uint32_t id = 1000;
  for (const auto& [left, right] : pairs) {
    std::vector<uint8_t> group(8 + 4 + 4 + 4 + 8, 0);
    put32(&group[0], static_cast<uint32_t>(group.size()));
    std::memcpy(&group[4], "ster", 4);
    put32(&group[8], 0);      // version and flags
    put32(&group[12], id++);  // the group's ID
    put32(&group[16], 2);
    put32(&group[20], left);
    put32(&group[24], right);
    groups.insert(groups.end(), group.begin(), group.end());
  }
  put32(&groups[0], static_cast<uint32_t>(groups.size()));
  insert_in_meta(f, {meta}, meta + meta_size, groups);
}

// Apple's horizontal disparity adjustment: a uuid property, associated with
// both items.
void add_disparity_adjustment(std::vector<uint8_t>& f, uint32_t left, uint32_t right,
                              int32_t value) {
  static constexpr uint8_t uuid[16] = {0xde, 0x22, 0x50, 0x85, 0x36, 0xcb, 0x43, 0x65,
                                       0x87, 0x43, 0x2f, 0x87, 0x05, 0xe7, 0xc7, 0x8a};
  size_t meta = 0, meta_size = 0, iprp = 0, iprp_size = 0, ipco = 0, ipco_size = 0;
  meta_box(f, &meta, &meta_size);
  if (!find_box(f, meta + 12, meta + meta_size, "iprp", &iprp, &iprp_size) ||
      !find_box(f, iprp + 8, iprp + iprp_size, "ipco", &ipco, &ipco_size))
    fail("no item properties");
  int count = 0;
  for (size_t at = ipco + 8; at < ipco + ipco_size; at += big32(&f[at])) ++count;
  std::vector<uint8_t> property(28, 0);
  put32(&property[0], 28);
  std::memcpy(&property[4], "uuid", 4);
  std::memcpy(&property[8], uuid, 16);
  put32(&property[24], static_cast<uint32_t>(value));
  insert_in_meta(f, {meta, iprp, ipco}, ipco + ipco_size, property);
  const uint8_t index = static_cast<uint8_t>(count + 1);
  if (index >= 128) fail("too many properties for a one-byte index");
  // Each item's association list in ipma gets the new index.
  for (uint32_t item : {left, right}) {
    meta_box(f, &meta, &meta_size);
    size_t ipma = 0, ipma_size = 0;
    find_box(f, meta + 12, meta + meta_size, "iprp", &iprp, &iprp_size);
    if (!find_box(f, iprp + 8, iprp + iprp_size, "ipma", &ipma, &ipma_size)) fail("no ipma");
    const int version = f[ipma + 8];
    if ((f[ipma + 11] & 1) != 0) fail("two-byte property indices");
    const uint32_t entries = big32(&f[ipma + 12]);
    size_t p = ipma + 16;
    for (uint32_t e = 0; e < entries; ++e) {
      const uint32_t id = version < 1 ? static_cast<uint32_t>(read_n(&f[p], 2)) : big32(&f[p]);
      p += version < 1 ? 2 : 4;
      const int associations = f[p];
      if (id == item) {
        f[p] = static_cast<uint8_t>(associations + 1);
        insert_in_meta(f, {meta, iprp, ipma}, p + 1 + static_cast<size_t>(associations), {index});
        break;
      }
      p += 1 + static_cast<size_t>(associations);
    }
  }
}

// Lists the item as a layer of another's (lhv1), as MV-HEVC files do.
void mark_as_layer(std::vector<uint8_t>& f, uint32_t item) {
  size_t meta = 0, meta_size = 0, iinf = 0, iinf_size = 0;
  meta_box(f, &meta, &meta_size);
  if (!find_box(f, meta + 12, meta + meta_size, "iinf", &iinf, &iinf_size)) fail("no iinf");
  const size_t first = iinf + (f[iinf + 8] == 0 ? 14 : 16);
  for (size_t at = first; at + 8 <= iinf + iinf_size; at += big32(&f[at])) {
    const int version = f[at + 8];
    if (std::memcmp(&f[at + 4], "infe", 4) != 0 || version < 2) continue;
    const uint32_t id =
        version == 2 ? static_cast<uint32_t>(read_n(&f[at + 12], 2)) : big32(&f[at + 12]);
    if (id != item) continue;
    std::memcpy(&f[at + 12 + (version == 2 ? 2 : 4) + 2], "lhv1", 4);
    return;
  }
  fail("no such item");
}

// A libheif writer callback. It appends, so the output may arrive in several calls; user is the
// vector given to heif_context_write.
heif_error write_bytes(heif_context*, const void* data, size_t size, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

int write_file(int argc, char** argv) {
  std::vector<const char*> pictures;
  std::vector<std::pair<int, int>> groups;
  int primary = -1, layer = -1;
  bool adjusted = false;
  int32_t adjustment = 0;
  std::string exif, icc;
  const auto whole = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "exif") == 0 && i + 1 < argc) {
      exif = whole(argv[++i]);
    } else if (std::strcmp(argv[i], "icc") == 0 && i + 1 < argc) {
      icc = whole(argv[++i]);
    } else if (std::strcmp(argv[i], "ster") == 0 && i + 2 < argc) {
      groups.emplace_back(std::atoi(argv[i + 1]), std::atoi(argv[i + 2]));
      i += 2;
    } else if (std::strcmp(argv[i], "primary") == 0 && i + 1 < argc) {
      primary = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "lhv1") == 0 && i + 1 < argc) {
      layer = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "adjust") == 0 && i + 1 < argc) {
      adjusted = true;
      adjustment = std::atoi(argv[++i]);
    } else {
      pictures.push_back(argv[i]);
    }
  }
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder),
        "no HEVC encoder");
  heif_encoder_set_lossy_quality(encoder, 90);
  std::vector<uint32_t> ids;
  for (const char* path : pictures) {
    const picture p = read_ppm(path);
    heif_image* image = nullptr;
    check(heif_image_create(p.width, p.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                            &image),
          "create");
    check(heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, 8), "plane");
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < p.height; ++y)
      std::memcpy(plane + static_cast<size_t>(y) * stride,
                  p.rgb.data() + static_cast<size_t>(y) * p.width * 3,
                  static_cast<size_t>(p.width) * 3);
    const bool first = ids.empty();
    if (first && !icc.empty())
      check(heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size()), "icc");
    heif_image_handle* handle = nullptr;
    check(heif_context_encode_image(context, image, encoder, nullptr, &handle), "encode");
    if (first && !exif.empty())
      check(heif_context_add_exif_metadata(context, handle, exif.data(),
                                           static_cast<int>(exif.size())),
            "exif");
    if (static_cast<int>(ids.size()) == primary)
      check(heif_context_set_primary_image(context, handle), "primary");
    ids.push_back(0);
    heif_image_handle_release(handle);
    heif_image_release(image);
  }
  heif_encoder_release(encoder);
  // The pictures' item IDs, in the order they were written.
  std::vector<heif_item_id> written(ids.size());
  heif_context_get_list_of_top_level_image_IDs(context, written.data(),
                                               static_cast<int>(written.size()));
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = written[i];
  std::vector<uint8_t> bytes;
  heif_writer writer{1, write_bytes};
  check(heif_context_write(context, &writer, &bytes), "write");
  heif_context_free(context);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const auto& [left, right] : groups)
    pairs.emplace_back(ids.at(static_cast<size_t>(left)), ids.at(static_cast<size_t>(right)));
  if (!pairs.empty()) add_stereo_groups(bytes, pairs);
  if (adjusted) {
    if (pairs.empty()) fail("adjust needs a ster group");
    add_disparity_adjustment(bytes, pairs[0].first, pairs[0].second, adjustment);
  }
  if (layer >= 0) mark_as_layer(bytes, ids.at(static_cast<size_t>(layer)));
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 2;
}

int dump(char** argv) {
  heif_context* context = heif_context_alloc();
  check(heif_context_read_from_file(context, argv[2], nullptr), "read");
  // Room for eight pictures; count is the number of IDs filled in, so the index check below also
  // keeps within the array.
  heif_item_id ids[8];
  const int count = heif_context_get_list_of_top_level_image_IDs(context, ids, 8);
  const int index = std::atoi(argv[3]);
  if (index < 0 || index >= count) fail("no such picture");
  heif_image_handle* handle = nullptr;
  check(heif_context_get_image_handle(context, ids[index], &handle), "handle");
  heif_image* image = nullptr;
  // Asking for interleaved RGB makes libheif convert whatever the file stores, so one plane with
  // three bytes a pixel can be written out directly.
  check(
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr),
      "decode");
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int width = heif_image_get_primary_width(image);
  const int height = heif_image_get_primary_height(image);
  std::ofstream out(argv[4], std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  // Writes width * 3 bytes of each row and steps by stride, which leaves any row padding out of
  // the PPM.
  for (int y = 0; y < height; ++y)
    out.write(reinterpret_cast<const char*>(plane + static_cast<size_t>(y) * stride),
              static_cast<std::streamsize>(width) * 3);
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
  return out ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  heif_init(nullptr);
  if (argc >= 4 && std::strcmp(argv[1], "write") == 0) return write_file(argc, argv);
  if (argc == 5 && std::strcmp(argv[1], "dump") == 0) return dump(argv);
  fail(
      "usage: heif_fixture write OUT A.ppm [B.ppm ...] [ster I J]... [primary I] [adjust N] "
      "[lhv1 I] | dump IN INDEX OUT.ppm");
}
