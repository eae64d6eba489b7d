// 8-bit rows as the file holds them, three bytes a pixel. Output row y
// takes left row y and right row y + vertical from a ring of rows that holds
// them as long as a batch needs them. On one thread each row is read, mixed
// and written in turn. With workers it is a pipeline: a thread of its own
// reads the rows ahead into the ring, the workers mix one batch, and this
// thread writes the batch before it and gathers the next.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "batch_loop.h"
#include "packed_reader.h"
#include "renderer_parts.h"
#include "status.h"

namespace {

// Rows the reading thread may read ahead of the batch being gathered.
constexpr int read_ahead_rows = 64;

// The linear-light methods' rows are split into this many parts, each a
// task: a batch of 32 heavy rows shares out evenly over any number of
// threads only in smaller pieces.
constexpr int colour_row_parts = 4;

int row_parts(const renderer& r) { return mixes_heavily(r.mix) ? colour_row_parts : 1; }

void mix_packed_row(void* context, int task, int worker) {
  auto* w = static_cast<batch_work*>(context);
  const packed_batch& b = *w->packed;
  const int parts = row_parts(*w->r), i = task / parts, part = task % parts;
  const int width = w->plan->out_width;
  const int first = static_cast<int>(static_cast<long long>(width) * part / parts);
  const int end = static_cast<int>(static_cast<long long>(width) * (part + 1) / parts);
  mix_packed_columns(w->r->mix, w->plan->placement, *w->input, w->r->threads[worker], b.left[i],
                     b.right[i], b.out[i], width, first, end - first);
}

pm_status write_packed_rows(const packed_batch& b, frame_output* out) {
  for (int i = 0; i < b.count; ++i) RETURN_IF_FAILED(output_packed_row(out, b.out[i]));
  return pm_ok;
}

}  // namespace

bool goes_packed(const frame_plan& plan, const pair_input& input) {
  return !plan.original && !plan.corrected && std::abs(plan.vertical) < input.height &&
         reads_packed_rows(&input);
}

// Rows for the frame's vertical shift, two batches and, with workers, what
// the reading thread reads ahead, and the batches' output rows; kept from a
// frame before where they have room. Only frames that go packed hold them.
pm_status prepare_ring(renderer* r, const frame_plan& plan, const pair_input& input) {
  pm_context* ctx = r->context;
  packed_rooms& ring = r->ring;
  const int batch = batch_of(*r);
  const long long wanted = std::abs(static_cast<long long>(plan.vertical)) + 2 * batch +
                           (batch > 1 ? read_ahead_rows : 0);
  const size_t room_bytes = packed_room_bytes(&input);
  RETURN_IF_FAILED(check_held_rows(ctx, plan.vertical, wanted, room_bytes));
  const int rows = static_cast<int>(wanted);
  if (rows <= ring.rows && room_bytes <= ring.room_bytes) return pm_ok;
  for (void* block : {static_cast<void*>(ring.rooms), static_cast<void*>(ring.left),
                      static_cast<void*>(ring.right)})
    pm_freerows(ctx, block);
  ring = packed_rooms{};
  RETURN_IF_FAILED(pm_allocrows(ctx, static_cast<size_t>(rows) * room_bytes, &ring.rooms));
  RETURN_IF_FAILED(pm_allocrows(ctx, static_cast<size_t>(rows), &ring.left));
  RETURN_IF_FAILED(pm_allocrows(ctx, static_cast<size_t>(rows), &ring.right));
  ring.rows = rows;
  ring.room_bytes = room_bytes;
  // A ring that grows is for a wider frame or for more rows a batch.
  for (packed_batch& b : r->packed)
    for (int i = 0; i < batch_rows; ++i) {
      pm_freerows(ctx, b.out[i]);
      b.out[i] = nullptr;
      if (i < batch)
        RETURN_IF_FAILED(pm_allocrows(
            ctx, static_cast<size_t>(input.width) * (r->mix.pair_out ? 6 : 3), &b.out[i]));
    }
  return pm_ok;
}

pm_status render_packed(renderer* r, const frame_plan& plan, pair_input* input, frame_output* out) {
  const packed_rooms& ring = r->ring;
  const int rows = pair_view_rows(input), shift = plan.vertical;
  // A crop keeps the rows that both views reach.
  const int first = plan.crop ? std::max(0, -shift) : 0;
  const int end = plan.crop ? rows - std::max(0, shift) : rows;
  const int batch = batch_of(*r);
  batch_work work[2] = {{r, &plan, input, 0, nullptr, &r->packed[0]},
                        {r, &plan, input, 0, nullptr, &r->packed[1]}};
  void* const contexts[2] = {&work[0], &work[1]};
  packed_reader* reader = nullptr;
  // Rows read ahead on a thread of their own, unless they are lent where
  // they lie: handing those over would cost more than taking them.
  if (r->pool != nullptr && !lends_packed_rows(input)) {
    RETURN_IF_FAILED(begin_packed_rows(input));
    RETURN_IF_FAILED(start_packed_reader(input, rows, ring.rooms, ring.rows, ring.room_bytes,
                                         ring.left, ring.right, &reader));
  }
  int read = 0;
  // Row k of each view, read by now.
  const auto row_at = [&](int k, const unsigned char** left, const unsigned char** right) {
    if (reader != nullptr) return packed_rows_at(reader, k, left, right);
    for (; read <= k; ++read) {
      const int slot = read % ring.rows;
      RETURN_IF_FAILED(
          read_packed_view_rows(input, ring.rooms + static_cast<size_t>(slot) * ring.room_bytes,
                                &ring.left[slot], &ring.right[slot]));
    }
    *left = ring.left[k % ring.rows];
    *right = ring.right[k % ring.rows];
    return pm_ok;
  };
  int next_row = first;
  const auto gather = [&](int k, int* tasks) {
    packed_batch& b = r->packed[k];
    b.first_row = next_row;
    b.count = std::min(batch, end - next_row);
    *tasks = 0;
    if (b.count <= 0) return pm_ok;
    for (int i = 0; i < b.count; ++i) {
      const int y = next_row + i, right_row = y + shift;
      const unsigned char* unused;
      // The later row first: reading in turn, it reads both.
      b.right[i] = nullptr;
      if (right_row >= 0 && right_row < rows)
        RETURN_IF_FAILED(row_at(right_row, &unused, &b.right[i]));
      RETURN_IF_FAILED(row_at(y, &b.left[i], &unused));
    }
    next_row += b.count;
    *tasks = b.count * row_parts(*r);
    return pm_ok;
  };
  const auto write = [&](int k) {
    RETURN_IF_FAILED(write_packed_rows(r->packed[k], out));
    // The batch with the workers now is the other one: the rows before its
    // rows are done with.
    const int working = r->packed[1 - k].first_row;
    if (reader != nullptr && working > r->packed[k].first_row)
      give_back_rows_before(reader, std::max(0, std::min(working, working + shift)));
    return pm_ok;
  };
  const pm_status made = run_batches(r->pool, true, mix_packed_row, contexts, gather, write);
  if (made != pm_ok) {
    if (reader != nullptr) abandon_packed_reader(reader);
    return made;
  }
  // The rows no output row took are read too.
  if (reader != nullptr) return finish_packed_reader(reader);
  if (rows > 0) {
    const unsigned char* unused;
    return row_at(rows - 1, &unused, &unused);
  }
  return pm_ok;
}
