/*
 * Delays rows by copying them through a ring, where row n sits in slot n % (rows + 1). A reset
 * sizes the ring and zeroes the counters, pushes copy rows in and hand older ones out, and takes
 * drain what is left. Taking must wait for the last push, since it counts back from the push
 * counter.
 */
#include "row_delay.h"

#include <cstring>

#include "status.h"

namespace {

rgb_pixel* slot(const row_delay* d, int index) {
  return d->ring + static_cast<size_t>(index % (d->rows + 1)) * static_cast<size_t>(d->width);
}

}  // namespace

pm_status reset_row_delay(pm_context* ctx, row_delay* d, int rows, int width) {
  d->context = ctx;
  d->rows = rows;
  d->width = width;
  d->pushed = d->taken = 0;
  const long long pixels = (static_cast<long long>(rows) + 1) * width;
  if (rows > 0 && pixels > d->pixel_capacity) {
    // The slots are counted in rows of width pixels; rows < height <= INT_MAX.
    pm_freerows(ctx, d->ring);
    // Cleared before allocating, so that a failure leaves no freed pointer and no false capacity
    // behind.
    d->ring = nullptr;
    d->pixel_capacity = 0;
    void* ring = nullptr;
    RETURN_IF_FAILED(pm_allocrows(ctx, static_cast<size_t>(rows) + 1,
                                  static_cast<size_t>(width) * sizeof(rgb_pixel), &ring));
    d->ring = static_cast<rgb_pixel*>(ring);
    d->pixel_capacity = pixels;
  }
  return pm_ok;
}

const rgb_pixel* push_delayed_row(row_delay* d, const rgb_pixel* row) {
  if (d->rows == 0) return row;
  // rows + 1 slots: the new row never lands on the one handed out.
  std::memcpy(slot(d, d->pushed), row, static_cast<size_t>(d->width) * sizeof(rgb_pixel));
  ++d->pushed;
  // With rows = 2, pushing rows 0 and 1 gives nullptr; row 2 hands out row 0, whose slot row 3
  // then overwrites.
  return d->pushed > d->rows ? slot(d, d->pushed - 1 - d->rows) : nullptr;
}

void release_row_delay(row_delay* d) {
  if (d->context != nullptr) pm_freerows(d->context, d->ring);
  *d = row_delay{};
}

pm_status check_held_rows(pm_context* ctx, int vertical, long long rows, size_t row_bytes) {
  const size_t limit = pm_memorylimit(ctx);
  // Dividing the limit avoids an overflow in rows * row_bytes.
  if (rows <= 0 || row_bytes <= limit / static_cast<unsigned long long>(rows)) return pm_ok;
  const long double mib = static_cast<long double>(rows) * row_bytes / (1 << 20);
  return pm_fail(ctx, pm_no_memory,
                 "a vertical shift of %d rows holds that many rows of the views, %.0Lf MiB, more "
                 "than the limit of %zu MiB: --memory-limit=SIZE raises it",
                 vertical, mib + 0.5L, limit >> 20);
}

const rgb_pixel* take_delayed_row(row_delay* d) {
  const int held = d->pushed < d->rows ? d->pushed : d->rows;
  if (d->rows == 0 || d->taken >= held) return nullptr;
  // After five pushes with rows = 2, the takes give rows 3 and 4, from slots 0 and 1.
  return slot(d, d->pushed - held + d->taken++);
}
