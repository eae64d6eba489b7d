#include "stereo_files/lif_region.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "stereo_files/json_text.h"

namespace {

constexpr uint32_t older_description = 7;
constexpr uint32_t lif5_description = 8;
constexpr uint64_t trailer_bytes = 6;

struct lif_field {
  uint32_t type;
  lif_bytes bytes;
};

uint32_t big_endian_32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

bool read_at(pm_stream* s, uint64_t offset, unsigned char* to, size_t length) {
  stream_seek(s, offset);
  return stream_read_exactly(s, to, length);
}

// The fields of the region [start, trailer); a fault where they do not
// fill it exactly.
bool read_fields(pm_stream* s, uint64_t start, uint64_t trailer, std::vector<lif_field>* fields,
                 std::string* fault) {
  unsigned char b[8];
  if (!read_at(s, start, b, 4)) return *fault = "its LIF region is cut short", false;
  const uint32_t count = big_endian_32(b);
  // Each field takes 8 bytes at least: a count beyond that is no count.
  if (count > (trailer - start - 4) / 8) return *fault = "its LIF region is inconsistent", false;
  uint64_t at = start + 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (!read_at(s, at, b, 8)) return *fault = "its LIF region is cut short", false;
    const uint64_t length = big_endian_32(b + 4);
    if (length > trailer - at - 8)
      return *fault = "its LIF region is inconsistent: a field runs past its end", false;
    fields->push_back({big_endian_32(b), {at + 8, length}});
    at += 8 + length;
  }
  if (at != trailer)
    return *fault = "its LIF region is inconsistent: its fields do not fill it", false;
  return true;
}

const lif_field* field_of_type(const std::vector<lif_field>& fields, double type) {
  for (const lif_field& f : fields)
    if (static_cast<double>(f.type) == type) return &f;
  return nullptr;
}

// A field id where the description gives one: a number, or an object
// holding it as blob_id (LIF 5).
bool blob_id(const json_value* v, double* id) {
  if (v != nullptr && v->type == json_value::kind::object) v = json_member(v, "blob_id");
  if (v == nullptr || v->type != json_value::kind::number) return false;
  *id = v->number;
  return true;
}

// Where a view stands across: older files give xLocation, LIF 5 a
// position (a number, or an object with x), inside camera_data in 5.2.
double position_of(const json_value* view) {
  if (const json_value* x = json_member(view, "xLocation")) return x->number;
  const json_value* p = json_member(view, "position");
  if (p == nullptr) p = json_member(json_member(view, "camera_data"), "position");
  if (p != nullptr && p->type == json_value::kind::number) return p->number;
  return json_number(p, "x", 0);
}

struct view_description {
  double picture = 0;
  bool has_depth = false;
  double depth = 0, low = 0, high = 0;
  double position = 0;
};

// One view of either description: its picture's field (-1 the leading
// JPEG), and a map of its depth where it has one (never its layers).
bool describe_view(const json_value* view, view_description* d) {
  const json_value* picture = json_member(view, "albedoId");
  if (picture == nullptr) picture = json_member(view, "image");
  if (picture == nullptr) picture = json_member(view, "albedo");
  if (!blob_id(picture, &d->picture)) return false;
  d->position = position_of(view);
  // LIF 5.3: an inverse depth map, min and max; LIF 5.2: a disparity map,
  // min_disparity and max_disparity; the older files: disparityId, 0 for
  // none. Whatever the range's sign, the map's lighter values are nearer.
  if (const json_value* map = json_member(view, "inv_z_map")) {
    d->has_depth = blob_id(map, &d->depth);
    d->low = json_number(map, "min", 0);
    d->high = json_number(map, "max", 0);
  } else if (const json_value* disparity = json_member(view, "disparity")) {
    d->has_depth = blob_id(disparity, &d->depth);
    d->low = json_number(disparity, "min_disparity", 0);
    d->high = json_number(disparity, "max_disparity", 0);
  } else if (blob_id(json_member(view, "disparityId"), &d->depth)) {
    d->has_depth = d->depth > 0;
  }
  return true;
}

// The views of the description (LIF 5's where it is read, else the older
// one): their fields found, left before right.
bool read_views(const json_value& description, const std::vector<lif_field>& fields,
                uint64_t leading_jpeg_length, lif_contents* c) {
  const json_value* views = json_member(&description, "views");
  if (views == nullptr || views->type != json_value::kind::array || views->items.empty() ||
      views->items.size() > 2)
    return c->fault = "its LIF description names no views, or more than two", false;
  std::vector<lif_view> found;
  for (const json_value& view : views->items) {
    view_description d;
    if (!describe_view(&view, &d))
      return c->fault = "its LIF description gives a view without its picture", false;
    lif_view v;
    v.position = d.position;
    if (d.picture == -1) {
      v.picture = {0, leading_jpeg_length};
    } else if (const lif_field* f = field_of_type(fields, d.picture)) {
      v.picture = f->bytes;
    } else {
      return c->fault = "its LIF description names a picture that is not in the file", false;
    }
    if (d.has_depth) {
      const lif_field* f = field_of_type(fields, d.depth);
      if (f == nullptr)
        return c->fault = "its LIF description names a depth map that is not in the file", false;
      v.has_depth = true;
      v.depth = f->bytes;
      v.depth_low = d.low;
      v.depth_high = d.high;
    }
    found.push_back(v);
  }
  if (found.size() == 2 && found[1].position < found[0].position) std::swap(found[0], found[1]);
  c->views = static_cast<int>(found.size());
  c->left = found[0];
  if (found.size() == 2) c->right = found[1];
  return true;
}

}  // namespace

lif_contents read_lif(pm_stream* s) {
  lif_contents c;
  uint64_t size = 0;
  unsigned char b[trailer_bytes];
  if (!stream_length(s, &size) || size < 2 + trailer_bytes ||
      !read_at(s, size - trailer_bytes, b, trailer_bytes) || b[4] != 0x1e || b[5] != 0x1a)
    return c;
  c.present = true;
  const uint64_t region = big_endian_32(b);
  // The region follows the leading JPEG's two-byte start at the least.
  if (region < trailer_bytes + 4 || region > size - 2)
    return c.fault =
               "its LIF region is inconsistent: its trailer gives it more bytes than the file has",
           c;
  const uint64_t start = size - region, trailer = size - trailer_bytes;
  std::vector<lif_field> fields;
  if (!read_fields(s, start, trailer, &fields, &c.fault)) return c;
  const lif_field* text = field_of_type(fields, lif5_description);
  if (text == nullptr) text = field_of_type(fields, older_description);
  if (text == nullptr) return c.fault = "its LIF region holds no description of its views", c;
  if (text->bytes.length > lif_longest_description)
    return c.fault = "its LIF description is too long to be one", c;
  std::string bytes(static_cast<size_t>(text->bytes.length), '\0');
  json_value description;
  if (!read_at(s, text->bytes.offset, reinterpret_cast<unsigned char*>(bytes.data()),
               bytes.size()) ||
      !json_parse(bytes.data(), bytes.size(), &description))
    return c.fault = "its LIF description is not JSON that can be read", c;
  read_views(description, fields, start, &c);
  return c;
}
