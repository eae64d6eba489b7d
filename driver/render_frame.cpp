#include "render_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "compose.h"
#include "grey_pixels.h"
#include "luminance.h"
#include "packed_reader.h"

namespace {

int threads_of(const renderer& r) { return r.pool != nullptr ? worker_count(r.pool) : 1; }

rgb_pixel* pixel_row(int width) {
  return static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
}

void free_thread_rows(thread_rows* t) {
  for (void* row :
       {static_cast<void*>(t->left_luma), static_cast<void*>(t->right_luma),
        static_cast<void*>(t->left_grey), static_cast<void*>(t->right_grey),
        static_cast<void*>(t->left), static_cast<void*>(t->right),
        static_cast<void*>(t->left_packed_grey), static_cast<void*>(t->right_packed_grey),
        static_cast<void*>(t->right_corrected)})
    pm_freerow(row);
}

// Every row of the renderer, as before a first frame.
void free_rows(renderer* r, int threads) {
  if (r->threads != nullptr) {
    for (int k = 0; k < threads; ++k) free_thread_rows(&r->threads[k]);
    pm_freerow(r->threads);
    r->threads = nullptr;
  }
  for (auto& rows : r->corrected_out)
    for (unsigned char*& row : rows) {
      pm_freerow(row);
      row = nullptr;
    }
  r->corrected_out_width = 0;
  for (int i = 0; i < batch_rows; ++i)
    for (rgb_pixel** row :
         {&r->out[i], &r->copies[0].left[i], &r->copies[0].right[i], &r->copies[0].out[i],
          &r->copies[1].left[i], &r->copies[1].right[i], &r->copies[1].out[i]}) {
      pm_freerow(*row);
      *row = nullptr;
    }
  r->capacity = 0;
}

// Whether the frame's rows go packed: 8-bit rows shifted by whole columns
// and rows, read in turn on this thread.
bool goes_packed(const frame_plan& plan, const pair_input& input) {
  return !plan.original && !plan.corrected && std::abs(plan.vertical) < input.height &&
         reads_packed_rows(&input);
}

constexpr int light_mixing_threads = 4;

// The workers start with the first frame whose work pays for them: packed
// rows mixed in batches, a resampled right view, the linear-light methods.
// The rows of one thread are then made rows of each.
void start_threads_for(renderer* r, const frame_plan& plan, const pair_input& input) {
  if (!(plan.corrected || r->colour_science || goes_packed(plan, input)) || r->pool != nullptr ||
      r->threads_wanted <= 1)
    return;
  free_rows(r, 1);
  // Packed rows mixed by the integer matrix are light beside reading them:
  // a few workers keep up with the reading thread, and more would only spin
  // between batches on cores that reading and writing need.
  const bool light = !plan.corrected && !r->colour_science;
  r->pool = start_worker_pool(light ? std::min(r->threads_wanted, light_mixing_threads)
                                    : r->threads_wanted);
}

// Larger rows replace smaller ones, which are freed, so that a stream of
// frames holds only the rows of its widest.
void allocate_rows(renderer* r, int width) {
  if (width <= r->capacity) return;
  const int threads = threads_of(*r);
  if (r->threads == nullptr) {
    r->threads = static_cast<thread_rows*>(pm_allocrow(threads, sizeof(thread_rows)));
    std::fill(r->threads, r->threads + threads, thread_rows{});
  }
  for (int k = 0; k < threads; ++k) {
    thread_rows& t = r->threads[k];
    if (r->capacity > 0) free_thread_rows(&t);
    t.left_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
    t.right_luma = static_cast<uint32_t*>(pm_allocrow(width, sizeof(uint32_t)));
    t.left_grey = pixel_row(width);
    t.right_grey = pixel_row(width);
    t.left = pixel_row(width);
    t.right = pixel_row(width);
    t.left_packed_grey = static_cast<unsigned char*>(pm_allocrow(width, 3));
    t.right_packed_grey = static_cast<unsigned char*>(pm_allocrow(width, 3));
    t.right_corrected = static_cast<unsigned char*>(pm_allocrow(width, 3));
  }
  // A batch's rows: one when the run has one thread, which makes each row
  // as it reads it.
  const int batch = threads > 1 ? batch_rows : 1;
  for (int i = 0; i < batch; ++i) {
    pm_freerow(r->out[i]);
    r->out[i] = pixel_row(width);
    if (r->colour_science && threads > 1)
      for (copied_batch& c : r->copies)
        for (rgb_pixel** row : {&c.left[i], &c.right[i], &c.out[i]}) {
          pm_freerow(*row);
          *row = pixel_row(width);
        }
  }
  r->capacity = width;
}

// A grey row (a PGM or PBM row) is its own brightness: no lookups needed.
void brightness_row(const rgb_pixel* row, bool grey_row, uint32_t* luma, int width,
                    unsigned maxval) {
  if (grey_row)
    to_luma_row_of_grey(row, luma, width);
  else
    to_luma_row(row, luma, width, maxval);
}

// Mixes one output row. right may be nullptr: a row that the right view
// does not reach, which is black there. A grey row (a PGM or PBM row) is
// its own brightness already, and so is a corrected one of it.
void mix_into(const renderer& r, const frame_plan& plan, const pair_input& input, thread_rows& t,
              const rgb_pixel* left, const rgb_pixel* right, rgb_pixel* out) {
  const int width = input.width;
  const unsigned maxval = input.maxval;
  view_placement placement = plan.placement;
  if (r.colour_science) {
    if (right == nullptr) {
      placement.right_from = width;
      right = left;
    }
    colour_anaglyph_row(r.colour, left, right, width, out, plan.out_width, placement);
    return;
  }
  if (r.left_grey && !input.left_rows_grey) {
    to_grey_pixel_row(left, t.left_grey, t.left_luma, width, maxval);
    left = t.left_grey;
  }
  if (right == nullptr) {
    // Placed beyond its row's end, the view reaches no column.
    placement.right_from = width;
    right = left;
  } else if (r.right_grey && !input.right_rows_grey) {
    to_grey_pixel_row(right, t.right_grey, t.right_luma, width, maxval);
    right = t.right_grey;
  }
  mix_anaglyph_row(left, right, width, out, plan.out_width, placement, r.matrix, maxval);
}

// What a batch's tasks share.
struct batch_work {
  renderer* r;
  const frame_plan* plan;
  const pair_input* input;
  int first_y;                              // the corrected path's first output row of the batch
  copied_batch* copies;                     // the shifted path's rows
  packed_batch* packed;                     // or its packed rows
  unsigned char** corrected_out = nullptr;  // a corrected 8-bit pair's output rows
};

void mix_copied_row(void* context, int i, int worker) {
  auto* w = static_cast<batch_work*>(context);
  const copied_batch& c = *w->copies;
  mix_into(*w->r, *w->plan, *w->input, w->r->threads[worker], c.left[i],
           c.has_right[i] ? c.right[i] : nullptr, c.out[i]);
}

void correct_and_mix_row(void* context, int i, int worker) {
  auto* w = static_cast<batch_work*>(context);
  thread_rows& t = w->r->threads[worker];
  const bool reached = corrected_rows_at(w->r->corrected, w->first_y + i, t.left, t.right);
  mix_into(*w->r, *w->plan, *w->input, t, t.left, reached ? t.right : nullptr, w->r->out[i]);
}

void write_rows(rgb_pixel* const* rows, const frame_plan& plan, const pair_input& input, int count,
                pm_stream* out) {
  for (int i = 0; i < count; ++i) ppm_writeppmrow(out, rows[i], plan.out_width, input.maxval, 0);
}

// Brightness rows and compose_anaglyph_row, as the tool always made them.
void render_original(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  const int width = input->width;
  const unsigned maxval = input->maxval;
  thread_rows& t = r->threads[0];
  rgb_pixel* row = r->out[0];
  const int rows = pair_view_rows(input);
  for (int y = 0; y < rows; ++y) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    read_view_rows(input, &left, &right);
    if (input->left_rows_grey && input->right_rows_grey) {
      // Both rows are their own brightness: composed in one pass.
      compose_anaglyph_row_of_grey(left, right, row, width, plan.offset);
    } else {
      brightness_row(left, input->left_rows_grey, t.left_luma, width, maxval);
      brightness_row(right, input->right_rows_grey, t.right_luma, width, maxval);
      compose_anaglyph_row(t.left_luma, t.right_luma, row, width, plan.offset);
    }
    ppm_writeppmrow(out, row, width, maxval, 0);
  }
}

// Mixing pixel rows is light beside reading them: each row is made on this
// thread as it is read (handed to the workers, 12-byte rows cost more to
// move between caches than to mix). The linear-light methods' rows are
// not: they are copied into batches for the worker threads, and while the
// workers make one batch this thread writes the batch before it and
// gathers the next.
void render_shifted(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  if (r->pool == nullptr || !r->colour_science) {
    shifted_rows(r, plan, input, [&](const rgb_pixel* left, const rgb_pixel* right) {
      mix_into(*r, plan, *input, r->threads[0], left, right, r->out[0]);
      write_rows(r->out, plan, *input, 1, out);
    });
    return;
  }
  const size_t row_bytes = static_cast<size_t>(input->width) * sizeof(rgb_pixel);
  batch_work work[2] = {{r, &plan, input, 0, &r->copies[0], nullptr},
                        {r, &plan, input, 0, &r->copies[1], nullptr}};
  int filling = 0;
  bool in_flight = false;  // the other batch is with the workers
  const auto hand_over = [&] {
    const copied_batch& other = r->copies[1 - filling];
    if (in_flight) finish_tasks(r->pool);
    start_tasks(r->pool, r->copies[filling].count, mix_copied_row, &work[filling]);
    if (in_flight) write_rows(other.out, plan, *input, other.count, out);
    in_flight = true;
    filling = 1 - filling;
    r->copies[filling].count = 0;
  };
  r->copies[0].count = 0;
  if (plan.vertical == 0 && reads_rows_straight(input)) {
    // Two files, row for row: read straight into the batch.
    const int rows = pair_view_rows(input);
    for (int row = 0; row < rows; ++row) {
      copied_batch& c = r->copies[filling];
      read_view_rows_into(input, c.left[c.count], c.right[c.count]);
      c.has_right[c.count] = true;
      if (++c.count == batch_rows) hand_over();
    }
  } else {
    shifted_rows(r, plan, input, [&](const rgb_pixel* left, const rgb_pixel* right) {
      copied_batch& c = r->copies[filling];
      std::memcpy(c.left[c.count], left, row_bytes);
      c.has_right[c.count] = right != nullptr;
      if (right != nullptr) std::memcpy(c.right[c.count], right, row_bytes);
      if (++c.count == batch_rows) hand_over();
    });
  }
  if (r->copies[filling].count > 0) hand_over();
  if (in_flight) {
    finish_tasks(r->pool);
    const copied_batch& last = r->copies[1 - filling];
    write_rows(last.out, plan, *input, last.count, out);
  }
}

// The rows a vertical shift holds back are held at once: they must fit the
// memory limit, as a picture decoded whole must.
void check_held_rows(int vertical, long long rows, size_t row_bytes) {
  const size_t limit = pm_memorylimit();
  if (rows <= 0 || row_bytes <= limit / static_cast<unsigned long long>(rows)) return;
  const long double mib = static_cast<long double>(rows) * row_bytes / (1 << 20);
  pm_errorf(
      "a vertical shift of %d rows holds that many rows of the views, %.0Lf MiB, more than the "
      "limit of %zu MiB: --memory-limit=SIZE raises it",
      vertical, mib + 0.5L, limit >> 20);
}

// Rows the reading thread may read ahead of the batch being gathered.
constexpr int read_ahead_rows = 64;

// Rows for the frame's vertical shift, two batches and, with workers, what
// the reading thread reads ahead, and the batches' output rows; kept from a
// frame before where they have room. Only frames that go packed hold them.
void prepare_ring(renderer* r, const frame_plan& plan, const pair_input& input) {
  packed_rooms& ring = r->ring;
  const int batch = threads_of(*r) > 1 ? batch_rows : 1;
  const long long wanted = std::abs(static_cast<long long>(plan.vertical)) + 2 * batch +
                           (batch > 1 ? read_ahead_rows : 0);
  const size_t room_bytes = 6 * static_cast<size_t>(input.width);
  check_held_rows(plan.vertical, wanted, room_bytes);
  const int rows = static_cast<int>(wanted);
  if (rows <= ring.rows && room_bytes <= ring.room_bytes) return;
  for (void* block : {static_cast<void*>(ring.rooms), static_cast<void*>(ring.left),
                      static_cast<void*>(ring.right)})
    pm_freerow(block);
  ring = packed_rooms{};
  ring.rooms = static_cast<unsigned char*>(pm_allocrow(rows, room_bytes));
  ring.left = static_cast<const unsigned char**>(pm_allocrow(rows, sizeof(unsigned char*)));
  ring.right = static_cast<const unsigned char**>(pm_allocrow(rows, sizeof(unsigned char*)));
  ring.rows = rows;
  ring.room_bytes = room_bytes;
  // A ring that grows is for a wider frame or for more rows a batch.
  for (packed_batch& b : r->packed)
    for (int i = 0; i < batch_rows; ++i) {
      pm_freerow(b.out[i]);
      b.out[i] = i < batch ? static_cast<unsigned char*>(pm_allocrow(input.width, 3)) : nullptr;
    }
}

// Mixes output columns first..first + count - 1 of one packed row. right
// may be nullptr: a row that the right view does not reach, which is black
// there.
void mix_packed(const renderer& r, const frame_plan& plan, const pair_input& input, thread_rows& t,
                const unsigned char* left, const unsigned char* right, unsigned char* out,
                int first, int count) {
  view_placement placement = plan.placement;
  if (r.left_grey && !input.left_rows_grey) {
    to_grey_packed_row(left, t.left_packed_grey, input.width);
    left = t.left_packed_grey;
  }
  if (right == nullptr) {
    // Placed beyond its row's end, the view reaches no column.
    placement.right_from = input.width;
    right = left;
  } else {
    placement.right_from += first;
    if (r.right_grey && !input.right_rows_grey) {
      to_grey_packed_row(right, t.right_packed_grey, input.width);
      right = t.right_packed_grey;
    }
  }
  placement.left_from += first;
  unsigned char* columns = out + 3 * static_cast<size_t>(first);
  if (r.colour_science)
    colour_anaglyph_packed_row(r.colour, left, right, input.width, columns, count, placement);
  else
    mix_anaglyph_packed_row(left, right, input.width, columns, count, placement, r.matrix,
                            input.maxval);
}

// The linear-light methods' rows are split into this many parts, each a
// task: a batch of 32 heavy rows shares out evenly over any number of
// threads only in smaller pieces.
constexpr int colour_row_parts = 4;

int row_parts(const renderer& r) { return r.colour_science ? colour_row_parts : 1; }

void mix_packed_row(void* context, int task, int worker) {
  auto* w = static_cast<batch_work*>(context);
  const packed_batch& b = *w->packed;
  const int parts = row_parts(*w->r), i = task / parts, part = task % parts;
  const int width = w->plan->out_width;
  const int first = static_cast<int>(static_cast<long long>(width) * part / parts);
  const int end = static_cast<int>(static_cast<long long>(width) * (part + 1) / parts);
  mix_packed(*w->r, *w->plan, *w->input, w->r->threads[worker], b.left[i], b.right[i], b.out[i],
             first, end - first);
}

void write_packed_rows(const packed_batch& b, const frame_plan& plan, const pair_input& input,
                       pm_stream* out) {
  for (int i = 0; i < b.count; ++i) ppm_writepackedrow(out, b.out[i], plan.out_width, input.maxval);
}

// The rows as the file holds them, three bytes a pixel. Output row y takes
// left row y and right row y + vertical from a ring of rows that holds them
// as long as a batch needs them. On one thread each row is read, mixed and
// written in turn. With workers it is a pipeline: a thread of its own reads
// the rows ahead into the ring, the workers mix one batch, and this thread
// writes the batch before it and gathers the next.
void render_packed(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  const packed_rooms& ring = r->ring;
  const int rows = pair_view_rows(input), shift = plan.vertical;
  // A crop keeps the rows that both views reach.
  const int first = plan.crop ? std::max(0, -shift) : 0;
  const int end = plan.crop ? rows - std::max(0, shift) : rows;
  const int batch = r->pool != nullptr ? batch_rows : 1;
  batch_work work[2] = {{r, &plan, input, 0, nullptr, &r->packed[0]},
                        {r, &plan, input, 0, nullptr, &r->packed[1]}};
  packed_reader* reader = nullptr;
  if (r->pool != nullptr) {
    begin_packed_rows(input);
    reader = start_packed_reader(input, rows, ring.rooms, ring.rows, ring.room_bytes, ring.left,
                                 ring.right);
  }
  int read = 0, filling = 0;
  bool in_flight = false;
  // Row k of each view, read by now.
  const auto row_at = [&](int k, const unsigned char** left, const unsigned char** right) {
    if (reader != nullptr) return packed_rows_at(reader, k, left, right);
    for (; read <= k; ++read) {
      const int slot = read % ring.rows;
      read_packed_view_rows(input, ring.rooms + static_cast<size_t>(slot) * ring.room_bytes,
                            &ring.left[slot], &ring.right[slot]);
    }
    *left = ring.left[k % ring.rows];
    *right = ring.right[k % ring.rows];
  };
  for (int y0 = first; y0 < end; y0 += batch) {
    packed_batch& b = r->packed[filling];
    b.count = std::min(batch, end - y0);
    for (int i = 0; i < b.count; ++i) {
      const int y = y0 + i, right_row = y + shift;
      const unsigned char* unused;
      // The later row first: reading in turn, it reads both.
      b.right[i] = nullptr;
      if (right_row >= 0 && right_row < rows) row_at(right_row, &unused, &b.right[i]);
      row_at(y, &b.left[i], &unused);
    }
    if (r->pool == nullptr) {
      for (int i = 0; i < b.count; ++i)
        mix_packed(*r, plan, *input, r->threads[0], b.left[i], b.right[i], b.out[i], 0,
                   plan.out_width);
      write_packed_rows(b, plan, *input, out);
      continue;
    }
    if (in_flight) finish_tasks(r->pool);
    start_tasks(r->pool, b.count * row_parts(*r), mix_packed_row, &work[filling]);
    if (in_flight) write_packed_rows(r->packed[1 - filling], plan, *input, out);
    // Rows before this batch's are done with.
    give_back_rows_before(reader, std::max(0, std::min(y0, y0 + shift)));
    in_flight = true;
    filling = 1 - filling;
  }
  if (in_flight) {
    finish_tasks(r->pool);
    write_packed_rows(r->packed[1 - filling], plan, *input, out);
  }
  // The rows no output row took are read too.
  if (reader != nullptr) {
    finish_packed_reader(reader);
  } else if (rows > 0) {
    const unsigned char* unused;
    row_at(rows - 1, &unused, &unused);
  }
}

void correct_and_mix_packed_row(void* context, int i, int worker) {
  auto* w = static_cast<batch_work*>(context);
  thread_rows& t = w->r->threads[worker];
  const unsigned char* left;
  const bool reached =
      corrected_packed_rows_at(w->r->corrected, w->first_y + i, &left, t.right_corrected);
  mix_packed(*w->r, *w->plan, *w->input, t, left, reached ? t.right_corrected : nullptr,
             w->corrected_out[i], 0, w->plan->out_width);
}

// The right view resampled onto the left view's frame, a batch of output
// rows at a time once the input is read as far as they need; a crop keeps
// the rows from first_row on. 8-bit rows stay packed, three bytes a pixel,
// from the file to the output, and with workers they go through a
// pipeline: while the workers make one batch, this thread writes the batch
// before it and reads the rows of the next (the rings hold two batches'
// rows for that).
void render_corrected(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  const int batch = threads_of(*r) > 1 ? batch_rows : 1;
  const int end = plan.first_row + plan.out_height;
  if (input->maxval > 255) {
    batch_work work{r, &plan, input, 0, nullptr, nullptr};
    for (int y0 = plan.first_row; y0 < end; y0 += batch) {
      const int count = std::min(batch, end - y0);
      for (int y = y0; y < y0 + count; ++y) read_for_row(&r->corrected, input, y);
      for (int y = y0; y < y0 + count; ++y) check_rows_held(r->corrected, y);
      work.first_y = y0;
      if (r->pool != nullptr)
        run_tasks(r->pool, count, correct_and_mix_row, &work);
      else
        for (int i = 0; i < count; ++i) correct_and_mix_row(&work, i, 0);
      write_rows(r->out, plan, *input, count, out);
    }
    finish_corrected_pair(&r->corrected, input);
    return;
  }
  batch_work work[2] = {{r, &plan, input, 0, nullptr, nullptr, r->corrected_out[0]},
                        {r, &plan, input, 0, nullptr, nullptr, r->corrected_out[1]}};
  int counts[2] = {0, 0};
  const auto write_batch = [&](int k) {
    for (int i = 0; i < counts[k]; ++i)
      ppm_writepackedrow(out, r->corrected_out[k][i], plan.out_width, input->maxval);
  };
  int filling = 0;
  bool in_flight = false;  // the other batch is with the workers
  for (int y0 = plan.first_row; y0 < end; y0 += batch) {
    const int count = std::min(batch, end - y0);
    for (int y = y0; y < y0 + count; ++y) read_for_row(&r->corrected, input, y);
    // The batch in flight still needs its rows.
    const int first_held = in_flight ? work[1 - filling].first_y : y0;
    for (int y = first_held; y < y0 + count; ++y) check_rows_held(r->corrected, y);
    work[filling].first_y = y0;
    counts[filling] = count;
    if (r->pool == nullptr) {
      for (int i = 0; i < count; ++i) correct_and_mix_packed_row(&work[filling], i, 0);
      write_batch(filling);
      continue;
    }
    if (in_flight) finish_tasks(r->pool);
    start_tasks(r->pool, count, correct_and_mix_packed_row, &work[filling]);
    if (in_flight) write_batch(1 - filling);
    in_flight = true;
    filling = 1 - filling;
  }
  if (in_flight) {
    finish_tasks(r->pool);
    write_batch(1 - filling);
  }
  finish_corrected_pair(&r->corrected, input);
}

// A corrected 8-bit pair's packed output rows: a batch, two with workers.
void prepare_corrected_out(renderer* r, int width) {
  if (width <= r->corrected_out_width) return;
  const bool workers = threads_of(*r) > 1;
  for (int k = 0; k < (workers ? 2 : 1); ++k)
    for (int i = 0; i < (workers ? batch_rows : 1); ++i) {
      pm_freerow(r->corrected_out[k][i]);
      r->corrected_out[k][i] = static_cast<unsigned char*>(pm_allocrow(width, 3));
    }
  r->corrected_out_width = width;
}

// The sRGB tables of the frame's maxval, made anew when it changes.
void prepare_tables(renderer* r, unsigned maxval) {
  if (!r->colour_science || r->tables_maxval == maxval) return;
  for (void* table : {static_cast<void*>(r->decode_table), static_cast<void*>(r->threshold_table),
                      static_cast<void*>(r->bin_table)})
    pm_freerow(table);
  const srgb_table_sizes sizes = srgb_table_sizes_for(maxval);
  r->decode_table = static_cast<float*>(pm_allocrow(sizes.decode, sizeof(float)));
  r->threshold_table = static_cast<double*>(pm_allocrow(sizes.thresholds, sizeof(double)));
  r->bin_table = static_cast<uint16_t*>(pm_allocrow(sizes.bins, sizeof(uint16_t)));
  build_srgb_tables(&r->colour.tables, maxval, r->decode_table, r->threshold_table, r->bin_table);
  r->tables_maxval = maxval;
}

}  // namespace

void shifted_rows(renderer* r, const frame_plan& plan, pair_input* input,
                  const std::function<void(const rgb_pixel*, const rgb_pixel*)>& each) {
  const int rows = pair_view_rows(input);
  // Shifted by the whole height, no row of one view meets the other's.
  const bool views_meet = std::abs(plan.vertical) < input->height;
  for (int row = 0; row < rows; ++row) {
    const rgb_pixel* left;
    const rgb_pixel* right;
    read_view_rows(input, &left, &right);
    if (!views_meet) {
      if (plan.crop) continue;  // nothing is left of the picture
      right = nullptr;
    } else if (plan.vertical > 0) {
      left = push_delayed_row(&r->delay, left);
      if (left == nullptr) continue;
    } else if (plan.vertical < 0) {
      right = push_delayed_row(&r->delay, right);
      if (right == nullptr && plan.crop) continue;
    }
    each(left, right);
  }
  // The last left rows, whose right rows lie below the picture.
  if (views_meet && plan.vertical > 0 && !plan.crop) {
    while (const rgb_pixel* left = take_delayed_row(&r->delay)) each(left, nullptr);
  }
}

void prepare_frame(renderer* r, const frame_plan& plan, const pair_input& input) {
  if (pair_view_rows(&input) == 0) return;
  start_threads_for(r, plan, input);
  allocate_rows(r, input.width);
  prepare_tables(r, input.maxval);
  const int batch = threads_of(*r) > 1 ? batch_rows : 1;
  if (plan.corrected) {
    // A pipeline holds the rows of two batches.
    const bool pipeline = input.maxval <= 255 && batch > 1;
    begin_corrected_pair(&r->corrected, plan.geometry, {input.width, input.height}, input.maxval,
                         pipeline ? 2 * batch : batch);
    if (input.maxval <= 255) prepare_corrected_out(r, input.width);
  } else if (goes_packed(plan, input)) {
    prepare_ring(r, plan, input);
  } else {
    const int held = std::abs(plan.vertical) < input.height ? std::abs(plan.vertical) : 0;
    if (held > 0)
      check_held_rows(plan.vertical, held + 1LL,
                      static_cast<size_t>(input.width) * sizeof(rgb_pixel));
    reset_row_delay(&r->delay, held, input.width);
  }
}

void render_frame(renderer* r, const frame_plan& plan, pair_input* input, pm_stream* out) {
  if (pair_view_rows(input) == 0) return;
  if (plan.original)
    render_original(r, plan, input, out);
  else if (plan.corrected)
    render_corrected(r, plan, input, out);
  else if (goes_packed(plan, *input))
    render_packed(r, plan, input, out);
  else
    render_shifted(r, plan, input, out);
}
