// Writing an MPO file (CIPA DC-007) of a stereo pair: each view is encoded
// as a JPEG into memory, and once both are whole the file is written: the
// left view's JPEG with an MP index in an APP2 "MPF" segment (after its
// EXIF) naming both pictures as a stereo pair, the left the representative
// one, then the right view's JPEG with its own MP attributes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "corvane.h"
#include "files/stream.h"

struct pm_mpowriter {
  pm_context* context;
  std::string name;  // whole; nullptr was given as "-": standard output
  pm_stream* views[2];
};

namespace {

// MP type of a picture of a stereo pair (a disparity image), and the flag
// of the representative picture, the one a viewer shows alone.
constexpr uint32_t stereo_picture = 0x020002;
constexpr uint32_t representative = 0x20000000;

void append16(std::string& s, uint32_t v) {
  s += static_cast<char>(v >> 8 & 0xff);
  s += static_cast<char>(v & 0xff);
}

void append32(std::string& s, uint32_t v) {
  append16(s, v >> 16);
  append16(s, v & 0xffff);
}

// One IFD entry, big-endian: tag, type, count, value (or offset).
void append_entry(std::string& s, uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
  append16(s, tag);
  append16(s, type);
  append32(s, count);
  append32(s, value);
}

constexpr uint32_t type_long = 4, type_undefined = 7;
constexpr uint32_t version_0100 = 0x30313030;  // "0100"

// An APP2 "MPF" segment around a TIFF structure.
std::string mpf_segment(const std::string& tiff) {
  std::string s = "\xff\xe2";
  append16(s, static_cast<uint32_t>(2 + 4 + tiff.size()));
  s.append("MPF\0", 4);
  return s + tiff;
}

// The first picture's MP index: version, two pictures, and their entries
// (kind, size, offset from the index's TIFF header, no dependents).
std::string index_segment(uint32_t first_size, uint32_t second_size, uint32_t second_offset) {
  std::string t = "MM";
  append16(t, 42);
  append32(t, 8);
  append16(t, 3);
  constexpr uint32_t entries_at = 8 + 2 + 3 * 12 + 4;
  append_entry(t, 0xb000, type_undefined, 4, version_0100);
  append_entry(t, 0xb001, type_long, 1, 2);
  append_entry(t, 0xb002, type_undefined, 32, entries_at);
  append32(t, 0);
  append32(t, representative | stereo_picture);
  append32(t, first_size);
  append32(t, 0);
  append32(t, 0);
  append32(t, stereo_picture);
  append32(t, second_size);
  append32(t, second_offset);
  append32(t, 0);
  return mpf_segment(t);
}

// The second picture's MP attributes: its version.
std::string attribute_segment() {
  std::string t = "MM";
  append16(t, 42);
  append32(t, 8);
  append16(t, 1);
  append_entry(t, 0xb000, type_undefined, 4, version_0100);
  append32(t, 0);
  return mpf_segment(t);
}

// Where the MP segment goes in a JPEG: after its SOI and the APP0 and APP1
// segments (JFIF, EXIF) that follow it.
size_t segment_place(const unsigned char* jpeg, size_t size) {
  size_t at = 2;
  while (at + 4 <= size && jpeg[at] == 0xff && (jpeg[at + 1] == 0xe0 || jpeg[at + 1] == 0xe1))
    at += 2 + (static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  return at <= size ? at : 2;
}

}  // namespace

pm_status pm_openmpowriter(pm_context* ctx, const char* name, pm_mpowriter** writer) {
  *writer = nullptr;
  auto* w = new (std::nothrow) pm_mpowriter;
  if (w == nullptr) return pm_fail(ctx, pm_no_memory, "out of memory: cannot write an MPO");
  w->context = ctx;
  w->name = name != nullptr ? name : "-";
  for (pm_stream*& view : w->views) {
    view = stream_open_memory(ctx, name != nullptr ? name : "standard output");
    if (view == nullptr) {
      pm_abandonmpowriter(w);
      return pm_no_memory;
    }
  }
  *writer = w;
  return pm_ok;
}

pm_status pm_mpoview(pm_mpowriter* w, int index, int quality, pm_stream** view) {
  *view = nullptr;
  if (index < 0 || index > 1)
    return pm_fail(w->context, pm_misuse, "an MPO of a pair has no view %d", index);
  if (const pm_status s = pm_writejpeg(w->views[index], quality); s != pm_ok) return s;
  *view = w->views[index];
  return pm_ok;
}

void pm_abandonmpowriter(pm_mpowriter* w) {
  for (pm_stream* v : w->views)
    if (v != nullptr) pm_abandonstream(v);
  delete w;
}

namespace {

// The file: the left view's JPEG with the index after its EXIF, then the
// right view's with its attributes.
pm_status write_mpo(pm_mpowriter* w) {
  for (pm_stream* v : w->views)
    if (!stream_finish_memory(v)) return stream_status(v);
  const pm_stream* left = w->views[0];
  const pm_stream* right = w->views[1];
  const size_t left_place = segment_place(left->memory, left->memory_size);
  const size_t right_place = segment_place(right->memory, right->memory_size);
  const std::string attributes = attribute_segment();
  const size_t index_size = index_segment(0, 0, 0).size();
  const size_t first_size = left->memory_size + index_size;
  const size_t second_size = right->memory_size + attributes.size();
  if (first_size > UINT32_MAX || second_size > UINT32_MAX)
    return pm_fail(w->context, pm_bad_input, "%s: an MPO's pictures must each be under 4 GiB",
                   w->name.c_str());
  // Offsets count from the index's TIFF header: past the segment's marker,
  // length and "MPF\0".
  const size_t header_at = left_place + 8;
  const std::string index =
      index_segment(static_cast<uint32_t>(first_size), static_cast<uint32_t>(second_size),
                    static_cast<uint32_t>(first_size - header_at));
  pm_stream* out = nullptr;
  if (const pm_status s = pm_openwrite(w->context, w->name.c_str(), &out); s != pm_ok) return s;
  const std::pair<const unsigned char*, size_t> pieces[] = {
      {left->memory, left_place},
      {reinterpret_cast<const unsigned char*>(index.data()), index.size()},
      {left->memory + left_place, left->memory_size - left_place},
      {right->memory, right_place},
      {reinterpret_cast<const unsigned char*>(attributes.data()), attributes.size()},
      {right->memory + right_place, right->memory_size - right_place}};
  for (const auto& [data, size] : pieces)
    if (!stream_append(out, data, size)) {
      const pm_status s = stream_status(out);
      pm_abandonstream(out);
      return s;
    }
  return pm_closestream(out);
}

}  // namespace

pm_status pm_closempowriter(pm_mpowriter* w) {
  const pm_status status = write_mpo(w);
  for (pm_stream*& v : w->views) {
    // Already ended: freed without writing anything more.
    v->has_header = false;
    v->end = 0;
    pm_abandonstream(v);
    v = nullptr;
  }
  delete w;
  return status;
}
