// An image delivered at another size than it is stored: each row made
// bilinearly from the two stored rows around it, read in turn, so that a
// scaled image costs two rows of its stored size. The stored image's own
// reader does the reading; this one stands in front of it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "corvane.h"
#include "files/image_reader.h"
#include "files/stream.h"

namespace {

struct scaled_image {
  const image_reader* inner;
  void* inner_codec;
  void (*inner_end)(pm_stream*);
  int source_width, source_height, source_rows;
  rgb_pixel* rows[2];  // the stored rows held, each in the slot of its row's parity
  int held[2];         // which row each slot holds, -1 for none
  int* column;         // for each output column: the stored column left of it
  uint32_t* weight;    // and the right one's weight, in 1/256
};

scaled_image* state_of(pm_stream* s) { return static_cast<scaled_image*>(s->codec); }

// Runs f with the stream as the stored image's reader knows it.
template <typename F>
bool as_stored(pm_stream* s, F f) {
  scaled_image* st = state_of(s);
  const image_reader* reader = s->reader;
  const int width = s->width, height = s->height, rows_done = s->rows_done;
  s->reader = st->inner;
  s->codec = st->inner_codec;
  s->width = st->source_width;
  s->height = st->source_height;
  s->rows_done = st->source_rows;
  const bool ok = f();
  st->inner_codec = s->codec;
  st->source_rows = s->rows_done;
  s->reader = reader;
  s->codec = st;
  s->width = width;
  s->height = height;
  s->rows_done = rows_done;
  return ok;
}

// Makes stored row y held, reading every row before it that is not.
bool hold_row(pm_stream* s, int y) {
  scaled_image* st = state_of(s);
  while (st->held[y % 2] != y) {
    const int next = st->source_rows;
    if (next > y) return stream_failf(s, "%s: a scaled row went back", s->name);
    rgb_pixel* slot = st->rows[next % 2];
    if (!as_stored(s, [&] {
          if (!s->reader->read_row(s, slot)) return false;
          ++s->rows_done;
          return true;
        }))
      return false;
    st->held[next % 2] = next;
  }
  return true;
}

bool scaled_read_row(pm_stream* s, rgb_pixel* row) {
  scaled_image* st = state_of(s);
  const double at = (s->rows_done + 0.5) * st->source_height / s->height - 0.5;
  const double clamped = std::clamp(at, 0.0, static_cast<double>(st->source_height - 1));
  const int y0 = static_cast<int>(clamped);
  const int y1 = std::min(y0 + 1, st->source_height - 1);
  const uint32_t fy = static_cast<uint32_t>(std::lround((clamped - y0) * 256));
  if (!hold_row(s, y0) || !hold_row(s, y1)) return false;
  const rgb_pixel* top = st->rows[y0 % 2];
  const rgb_pixel* bottom = st->rows[y1 % 2];
  for (int x = 0; x < s->width; ++x) {
    const int c0 = st->column[x];
    const int c1 = std::min(c0 + 1, st->source_width - 1);
    const uint32_t fx = st->weight[x];
    const auto mix = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
      const uint64_t upper = static_cast<uint64_t>(a) * (256 - fx) + static_cast<uint64_t>(b) * fx;
      const uint64_t lower = static_cast<uint64_t>(c) * (256 - fx) + static_cast<uint64_t>(d) * fx;
      return static_cast<uint32_t>((upper * (256 - fy) + lower * fy + 32768) >> 16);
    };
    row[x] = {mix(top[c0].r, top[c1].r, bottom[c0].r, bottom[c1].r),
              mix(top[c0].g, top[c1].g, bottom[c0].g, bottom[c1].g),
              mix(top[c0].b, top[c1].b, bottom[c0].b, bottom[c1].b)};
  }
  return true;
}

bool scaled_skip_rows(pm_stream* s, rgb_pixel* scratch, int count) {
  return reader_skip_by_reading(s, scratch, count);
}

bool scaled_next_image(pm_stream* s, bool* another) {
  scaled_image* st = state_of(s);
  // The stored rows no output row needed are read, so that its reader
  // ends where the image does.
  if (st->source_rows < st->source_height && !hold_row(s, st->source_height - 1)) return false;
  return as_stored(s, [&] { return s->reader->next_image(s, another); });
}

void scaled_end(pm_stream* s) {
  scaled_image* st = state_of(s);
  if (st == nullptr) return;
  as_stored(s, [&] {
    if (st->inner_end != nullptr) st->inner_end(s);
    return true;
  });
  for (void* p : {static_cast<void*>(st->rows[0]), static_cast<void*>(st->rows[1]),
                  static_cast<void*>(st->column), static_cast<void*>(st->weight)})
    pm_freerows(s->context, p);
  std::free(st);
  s->codec = nullptr;
}

constexpr image_reader scaled_reader = {
    "scaled",          nullptr,    scaled_read_row, scaled_skip_rows,
    scaled_next_image, scaled_end, nullptr,         nullptr};

}  // namespace

pm_status pm_scaleimage(pm_stream* s, int width, int height) {
  if (s->is_output || !s->has_header || s->rows_done != 0)
    return stream_misuse(s, "%s: an image is scaled after its header and before its rows", s->name);
  if (width <= 0 || height <= 0 || s->width <= 0 || s->height <= 0)
    return stream_misuse(s, "%s: cannot scale a picture of %dx%d to %dx%d", s->name, s->width,
                         s->height, width, height);
  if (width == s->width && height == s->height) return pm_ok;
  auto* st = static_cast<scaled_image*>(std::calloc(1, sizeof(scaled_image)));
  if (st == nullptr)
    return pm_fail(s->context, pm_no_memory, "out of memory: cannot scale %s", s->name);
  pm_context* ctx = s->context;
  if (pm_allocrows(ctx, static_cast<size_t>(s->width), &st->rows[0]) != pm_ok ||
      pm_allocrows(ctx, static_cast<size_t>(s->width), &st->rows[1]) != pm_ok ||
      pm_allocrows(ctx, static_cast<size_t>(width), &st->column) != pm_ok ||
      pm_allocrows(ctx, static_cast<size_t>(width), &st->weight) != pm_ok) {
    for (void* row : {static_cast<void*>(st->rows[0]), static_cast<void*>(st->rows[1]),
                      static_cast<void*>(st->column), static_cast<void*>(st->weight)})
      pm_freerows(ctx, row);
    std::free(st);
    return pm_no_memory;
  }
  st->inner = s->reader;
  st->inner_codec = s->codec;
  st->inner_end = s->codec_end;
  st->source_width = s->width;
  st->source_height = s->height;
  st->source_rows = 0;
  st->held[0] = st->held[1] = -1;
  for (int x = 0; x < width; ++x) {
    const double at = std::clamp((x + 0.5) * st->source_width / width - 0.5, 0.0,
                                 static_cast<double>(st->source_width - 1));
    st->column[x] = static_cast<int>(at);
    st->weight[x] = static_cast<uint32_t>(std::lround((at - st->column[x]) * 256));
  }
  s->reader = &scaled_reader;
  s->codec = st;
  s->codec_end = scaled_end;
  s->width = width;
  s->height = height;
  return pm_ok;
}
