/*
 * Compresses a byte stream in pieces that pass through a ring of reusable bands. The calling
 * thread copies input into one band, hands it over when it is full and starts the next, while
 * workers deflate whichever bands are queued. Output is written by the calling thread alone,
 * oldest band first, so the order in which workers finish does not matter. Without workers the
 * same path runs, and a band is deflated when its turn to be written comes. The calls go start,
 * add as often as needed, finish once, then free, also after a failure.
 */
#include "png/deflate_bands.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "files/ending_signals.h"

namespace {

// 512 KiB bands: big enough that the flush and the fresh start cost well
// under a per cent, small enough that 16 in flight stay near 16 MiB.
constexpr size_t band_bytes = size_t{512} << 10;
constexpr size_t window_bytes = size_t{32} << 10;

// A band changes hands without its buffers being locked: the caller owns it while filling, a
// worker from the clearing of queued until done is set, then the caller again. The Adler-32 of no
// bytes is 1, hence the starting value.
struct band {
  unsigned char* in = nullptr;  // band_bytes
  size_t in_length = 0;
  unsigned char dictionary[window_bytes];
  size_t dictionary_length = 0;
  bool last = false;
  unsigned char* out = nullptr;  // deflateBound of a full band
  size_t out_capacity = 0, out_length = 0;
  uLong adler = 1;
  int error = Z_OK;
  bool queued = false, done = false;
};

}  // namespace

struct deflate_bands {
  int level, strategy;
  deflate_writer write;
  void* context;
  std::vector<band> bands;  // a ring: next_fill, then the ones in flight
  // next_fill stays equal to (oldest + in_flight) modulo the ring's size, and in_flight stays
  // below that size, so the band being filled is never one still waiting to be written.
  size_t next_fill = 0, oldest = 0, in_flight = 0;
  bool header_written = false;
  uLong adler = 1;
  uint64_t total = 0;
  char error[96] = "";
  std::mutex lock;
  std::condition_variable work, finished;
  std::vector<std::thread> workers;
  bool stopping = false;
};

namespace {

void deflate_band(const deflate_bands& d, band* b) {
  z_stream z{};
  b->adler = adler32(1, b->in, static_cast<uInt>(b->in_length));
  // Negative window bits give raw deflate with a 32 KiB window and no wrapper of its own, since
  // the bands share one zlib header and one trailer. Raw mode also takes a dictionary without
  // recording its id in the output.
  int error = deflateInit2(&z, d.level, Z_DEFLATED, -15, 8, d.strategy);
  if (error == Z_OK && b->dictionary_length > 0)
    error = deflateSetDictionary(&z, b->dictionary, static_cast<uInt>(b->dictionary_length));
  if (error == Z_OK) {
    z.next_in = b->in;
    z.avail_in = static_cast<uInt>(b->in_length);
    z.next_out = b->out;
    z.avail_out = static_cast<uInt>(b->out_capacity);
    error = deflate(&z, b->last ? Z_FINISH : Z_SYNC_FLUSH);
    // Z_FINISH succeeds only with Z_STREAM_END, a sync flush with Z_OK and all input taken. A Z_OK
    // in any other case means the output buffer ran out, so it is turned into an error instead of
    // passing for a complete band.
    if (error == Z_STREAM_END || (error == Z_OK && !b->last && z.avail_in == 0))
      error = Z_OK;
    else if (error == Z_OK)
      error = Z_BUF_ERROR;
    b->out_length = b->out_capacity - z.avail_out;
  }
  deflateEnd(&z);
  b->error = error;
}

void work(deflate_bands* d) {
  std::unique_lock<std::mutex> held(d->lock);
  for (;;) {
    band* job = nullptr;
    d->work.wait(held, [&] {
      for (band& b : d->bands)
        if (b.queued) return true;
      return d->stopping;
    });
    for (band& b : d->bands)
      if (b.queued) {
        job = &b;
        break;
      }
    // The wait ends without a queued band only when stopping is set, so this is the worker's one
    // way out.
    if (job == nullptr) return;
    job->queued = false;
    // Deflating under the lock would let only one worker run at a time.
    held.unlock();
    deflate_band(*d, job);
    held.lock();
    job->done = true;
    d->finished.notify_all();
  }
}

bool fail(deflate_bands* d, const char* what) {
  std::snprintf(d->error, sizeof d->error, "%s", what);
  return false;
}

// Writes the oldest band once it is done.
bool write_oldest(deflate_bands* d) {
  band& b = d->bands[d->oldest];
  if (d->workers.empty()) {
    deflate_band(*d, &b);
  } else {
    std::unique_lock<std::mutex> held(d->lock);
    d->finished.wait(held, [&] { return b.done; });
  }
  if (b.error != Z_OK) return fail(d, b.error == Z_MEM_ERROR ? "out of memory" : "deflate failed");
  if (!d->header_written) {
    // CMF 0x78: deflate with a 32 KiB window; FLG 0x5e: "fast" levels 2-5,
    // no dictionary, and (CMF * 256 + FLG) a multiple of 31.
    const unsigned char header[2] = {0x78, 0x5e};
    if (!d->write(d->context, header, 2)) return false;
    d->header_written = true;
  }
  if (b.out_length > 0 && !d->write(d->context, b.out, b.out_length)) return false;
  // The combination needs the length of the second part, so it comes before in_length is reset for
  // the band's next use.
  d->adler = adler32_combine(d->adler, b.adler, static_cast<z_off_t>(b.in_length));
  b.done = false;
  b.in_length = 0;
  d->oldest = (d->oldest + 1) % d->bands.size();
  --d->in_flight;
  return true;
}

// Hands the band being filled to a worker (or keeps it for the caller),
// and starts the next one with its last 32 KiB as the dictionary.
bool hand_over(deflate_bands* d, bool last) {
  band& b = d->bands[d->next_fill];
  b.last = last;
  const size_t next = (d->next_fill + 1) % d->bands.size();
  // With 5 bands and 4 in flight, the next slot is still the oldest band. Writing it out first
  // frees its buffers and its dictionary, which the copy below overwrites; this wait also bounds
  // the memory in use.
  if (d->in_flight + 1 == d->bands.size() && !write_oldest(d)) return false;
  band& following = d->bands[next];
  const size_t keep = b.in_length < window_bytes ? b.in_length : window_bytes;
  std::memcpy(following.dictionary, b.in + b.in_length - keep, keep);
  following.dictionary_length = keep;  // every band but the last is full
  ++d->in_flight;
  if (!d->workers.empty()) {
    std::lock_guard<std::mutex> held(d->lock);
    b.queued = true;
    d->work.notify_one();
  }
  d->next_fill = next;
  return true;
}

}  // namespace

deflate_bands* start_deflate_bands(int level, int strategy, int threads, deflate_writer write,
                                   void* context) {
  auto* d = new (std::nothrow) deflate_bands;
  if (d == nullptr) return nullptr;
  d->level = level;
  d->strategy = strategy;
  d->write = write;
  d->context = context;
  // One band filling and one in flight for each thread.
  const int workers = threads > 1 ? threads - 1 : 0;
  // Four threads give 3 workers and 5 bands; one thread gives no workers and 2 bands. The ring
  // gets its full size before any worker starts, because resizing later would move bands that
  // workers point to.
  d->bands.resize(static_cast<size_t>(threads > 1 ? threads + 1 : 2));
  const size_t out_capacity = deflateBound(nullptr, band_bytes) + 64;
  for (band& b : d->bands) {
    b.in = static_cast<unsigned char*>(std::malloc(band_bytes));
    b.out = static_cast<unsigned char*>(std::malloc(out_capacity));
    b.out_capacity = out_capacity;
    if (b.in == nullptr || b.out == nullptr) {
      free_deflate_bands(d);
      return nullptr;
    }
  }
  try {
    // The ending signals stay with the program's own thread (ending_signals.h).
    const ending_signals_held held;
    for (int w = 0; w < workers; ++w) d->workers.emplace_back(work, d);
  } catch (...) {
    // Threads that did start are joined there before the ring they use is deleted.
    free_deflate_bands(d);
    return nullptr;
  }
  return d;
}

bool deflate_bands_add(deflate_bands* d, const unsigned char* bytes, size_t length) {
  while (length > 0) {
    band& b = d->bands[d->next_fill];
    const size_t piece = std::min(length, band_bytes - b.in_length);
    std::memcpy(b.in + b.in_length, bytes, piece);
    b.in_length += piece;
    bytes += piece;
    length -= piece;
    d->total += piece;
    // A single call with 1,300,000 bytes hands over two bands of 524,288 and leaves 251,424 in the
    // third for a later call.
    if (b.in_length == band_bytes && !hand_over(d, false)) return false;
  }
  return true;
}

bool finish_deflate_bands(deflate_bands* d) {
  // The last band goes through even when it is empty, as after no input or an exact multiple of
  // the band size, because only it is deflated with Z_FINISH and so closes the stream.
  if (!hand_over(d, true)) return false;
  while (d->in_flight > 0)
    if (!write_oldest(d)) return false;
  // The zlib format stores the Adler-32 most significant byte first.
  const unsigned char trailer[4] = {
      static_cast<unsigned char>(d->adler >> 24), static_cast<unsigned char>(d->adler >> 16),
      static_cast<unsigned char>(d->adler >> 8), static_cast<unsigned char>(d->adler)};
  return d->write(d->context, trailer, 4);
}

void free_deflate_bands(deflate_bands* d) {
  if (d == nullptr) return;
  {
    std::lock_guard<std::mutex> held(d->lock);
    d->stopping = true;
    // Workers take queued bands before they look at stopping, so clearing the flags drops work not
    // yet begun. A band already being deflated is completed before its thread can be joined.
    for (band& b : d->bands) b.queued = false;
  }
  d->work.notify_all();
  for (std::thread& t : d->workers) t.join();
  for (band& b : d->bands) {
    std::free(b.in);
    std::free(b.out);
  }
  delete d;
}

const char* deflate_bands_error(const deflate_bands* d) { return d->error; }
