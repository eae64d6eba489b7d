// Micro-benchmarks of the per-row work, in time per pixel: the two row
// operations, the mixing loop and the image library's row read and write.
//   cmake -S . -B build-bench -DANAGLYPH_BENCH=ON && cmake --build build-bench
//   build-bench/bench/micro_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "colour_methods.h"
#include "compose.h"
#include "corvane.h"
#include "luminance.h"
#include "mix.h"

namespace {

// Shared by every row below, the raw file's header included: per_pixel multiplies by it, so a
// benchmark that handles rows of another width would report a false rate.
constexpr int bench_width = 6000;

// The modulo keeps each sample within 0..maxval, which the row functions require. At maxval 255,
// pixel 40 becomes (280, 520, 1160) mod 256 = (24, 8, 136).
std::vector<rgb_pixel> make_row(unsigned maxval) {
  std::vector<rgb_pixel> row(bench_width);
  for (int i = 0; i < bench_width; ++i)
    row[i] = {(i * 7u) % (maxval + 1), (i * 13u) % (maxval + 1), (i * 29u) % (maxval + 1)};
  return row;
}

// Reports the time per pixel beside the pixel rate.
void per_pixel(benchmark::State& state) {
  // Valid only after the timing loop, when iterations() holds the number of rows done.
  state.SetItemsProcessed(state.iterations() * bench_width);
  // The rate flag gives bench_width * iterations / time, and the inversion turns that into seconds
  // per pixel: 6000 pixels in 12 microseconds show as 2 ns.
  state.counters["time_per_pixel"] = benchmark::Counter(
      bench_width, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bm_to_luma_row(benchmark::State& state) {
  const auto maxval = static_cast<unsigned>(state.range(0));
  std::vector<rgb_pixel> row = make_row(maxval);
  std::vector<uint32_t> luma(bench_width);
  for (auto _ : state) {
    to_luma_row(row.data(), luma.data(), bench_width, maxval);
    benchmark::DoNotOptimize(luma.data());
  }
  per_pixel(state);
}
// One run for each branch of to_luma_row: table lookups at 255, double weights at 65535.
BENCHMARK(bm_to_luma_row)->Arg(255)->Arg(65535);

void bm_compose_anaglyph_row(benchmark::State& state) {
  // Constant rows suffice, since the composition only moves values and never branches on them.
  std::vector<uint32_t> left(bench_width, 17), right(bench_width, 99);
  std::vector<rgb_pixel> out(bench_width);
  for (auto _ : state) {
    // Offset 30 leaves 15 columns at each end to a single view, so 5970 of the 6000 go through the
    // interleaving of both.
    compose_anaglyph_row(left.data(), right.data(), out.data(), bench_width, 30);
    benchmark::DoNotOptimize(out.data());
  }
  per_pixel(state);
}
BENCHMARK(bm_compose_anaglyph_row);

void bm_mix_anaglyph_row(benchmark::State& state) {
  const auto maxval = static_cast<unsigned>(state.range(0));
  std::vector<rgb_pixel> left = make_row(maxval), right = make_row(maxval);
  std::vector<rgb_pixel> out(bench_width);
  // Built once outside the timed loop; swap = true gives the left view the first three coefficient
  // columns.
  const mix_matrix matrix = mix_matrix_for(dubois_red_cyan, true);
  for (auto _ : state) {
    mix_anaglyph_row(left.data(), right.data(), bench_width, out.data(), bench_width,
                     placement_for_offset(30), matrix, maxval);
    benchmark::DoNotOptimize(out.data());
  }
  per_pixel(state);
}
BENCHMARK(bm_mix_anaglyph_row)->Arg(255)->Arg(65535);

// A raw image of many rows in a temporary file, read row by row; reopened
// when it runs out.
struct raw_image_file {
  std::string path;
  int height = 256;
  raw_image_file(char magic, unsigned maxval) {
    char name[] = "/tmp/corvane-bench-XXXXXX";
    // mkstemp overwrites the X's in name, so path can be copied only afterwards.
    int fd = mkstemp(name);
    path = name;
    FILE* f = fdopen(fd, "wb");
    std::fprintf(f, "P%c\n%d %d\n%u\n", magic, bench_width, height, maxval);
    const size_t samples = magic == '6' ? 3 : 1;
    const size_t bytes = maxval > 255 ? 2 : 1;
    std::vector<unsigned char> row(bench_width * samples * bytes);
    // Bytes stay within 0..250, so no sample exceeds its maxval: a two-byte one reaches at most
    // 250 * 256 + 250 = 64250.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 31 % 251);
    for (int y = 0; y < height; ++y) std::fwrite(row.data(), 1, row.size(), f);
    std::fclose(f);
  }
  ~raw_image_file() { std::remove(path.c_str()); }
};

void bm_readppmrow(benchmark::State& state) {
  const char magic = static_cast<char>(state.range(0));
  const auto maxval = static_cast<unsigned>(state.range(1));
  raw_image_file file(magic, maxval);
  std::vector<rgb_pixel> row(bench_width);
  pm_context* ctx = pm_newcontext();
  pm_stream* in = nullptr;
  pm_header header;
  int y = 0;
  for (auto _ : state) {
    // header is filled by the first open, and the null test comes first so that its height is not
    // read before then.
    if (in == nullptr || y == header.height) {
      // Keeps opening and header parsing out of the row time; this happens once every 256 rows.
      state.PauseTiming();
      if (in != nullptr) pm_closestream(in);
      if (pm_openread(ctx, file.path.c_str(), &in) != pm_ok ||
          ppm_readheader(in, &header) != pm_ok) {
        state.SkipWithError(pm_failure(ctx));
        break;
      }
      y = 0;
      state.ResumeTiming();
    }
    if (ppm_readrow(in, row.data(), header.width) != pm_ok) {
      state.SkipWithError(pm_failure(ctx));
      break;
    }
    ++y;
    benchmark::DoNotOptimize(row.data());
  }
  if (in != nullptr) pm_closestream(in);
  pm_freecontext(ctx);
  per_pixel(state);
}
// The first argument is the format's magic digit, passed as an integer and cast back to char: '6'
// has three samples a pixel, '5' one.
BENCHMARK(bm_readppmrow)->Args({'6', 255})->Args({'6', 65535})->Args({'5', 255});

void bm_writeppmrow(benchmark::State& state) {
  const auto maxval = static_cast<unsigned>(state.range(0));
  std::vector<rgb_pixel> row = make_row(maxval);
  pm_context* ctx = pm_newcontext();
  pm_stream* out = nullptr;
  // An endless image: the header announces the most rows there can be.
  if (pm_openwrite(ctx, "/dev/null", &out) != pm_ok ||
      ppm_writeheader(out, bench_width, 2147483647, maxval, false) != pm_ok) {
    state.SkipWithError(pm_failure(ctx));
    pm_freecontext(ctx);
    return;
  }
  // Writing to /dev/null leaves out the cost of a disk.
  for (auto _ : state) benchmark::DoNotOptimize(ppm_writerow(out, row.data(), bench_width));
  // Never whole: abandoned, as a run cut short is.
  pm_abandonstream(out);
  pm_freecontext(ctx);
  per_pixel(state);
}
BENCHMARK(bm_writeppmrow)->Arg(255)->Arg(65535);

}  // namespace

BENCHMARK_MAIN();
