// The driver's own small pieces: the offset reading and the family map.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <vector>

#include "corvane.h"
#include "film.h"
#include "format_family.h"
#include "offset.h"
#include "worker_pool.h"

namespace {

TEST(parse_offset, reads_like_atoi) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"30", 30}, {"12x", 12}, {"+7", 7},  {" 8", 8},    {"\t\n-5", -5}, {"abc", 0},
               {"", 0},    {"-", 0},    {"+-3", 0}, {"0040", 40}, {"- 3", 0},     {"7 8", 7}};
  for (const auto& c : cases) EXPECT_EQ(parse_offset(c.text), c.expected) << '"' << c.text << '"';
}

TEST(parse_offset, saturates_instead_of_wrapping) {
  EXPECT_EQ(parse_offset("2147483647"), INT_MAX);
  EXPECT_EQ(parse_offset("2147483648"), INT_MAX);
  EXPECT_EQ(parse_offset("4294967326"), INT_MAX);  // would wrap to 30
  EXPECT_EQ(parse_offset("99999999999999999999999999"), INT_MAX);
  EXPECT_EQ(parse_offset("-2147483648"), INT_MIN);
  EXPECT_EQ(parse_offset("-2147483649"), INT_MIN);
}

TEST(format_family_of, pairs_plain_and_raw_forms) {
  const struct {
    int code;
    int family;
  } cases[] = {{pbm_plain_format, 0x5031},
               {pbm_raw_format, 0x5031},
               {pgm_plain_format, 0x5032},
               {pgm_raw_format, 0x5032},
               {ppm_plain_format, 0x5033},
               {ppm_raw_format, 0x5033},
               {0x5037, -1},
               {0, -1},
               {0x5030, -1},
               {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(format_family_of(c.code), c.family) << c.code;
}

// Batches of changing sizes one after another, as the renderer hands them
// over: every task of each batch runs exactly once, and all have run when
// the batch is finished. A thread late from one batch must not take, or
// count as done, a task of the next (a batch that grows is where it could;
// the fault shows as a task run twice or a batch that never finishes).
struct counted_batch {
  std::atomic<int> runs[40];
};

void count_run(void* context, int index, int) {
  static_cast<counted_batch*>(context)->runs[index].fetch_add(1, std::memory_order_relaxed);
}

TEST(worker_pool, runs_each_task_of_each_batch_once_before_it_is_finished) {
  for (int threads : {2, 5, 16}) {
    pm_context* ctx = pm_newcontext();
    worker_pool* pool = nullptr;
    ASSERT_EQ(start_worker_pool(ctx, threads, &pool), pm_ok);
    counted_batch batches[2];
    int failures = 0;
    for (int round = 0; round < 20000 && failures < 5; ++round) {
      counted_batch& b = batches[round % 2];
      for (std::atomic<int>& r : b.runs) r.store(0, std::memory_order_relaxed);
      // Sizes that alternate between small and large.
      const int count = round % 3 == 0 ? 1 + round % 7 : 24 + round % 9;
      if (round % 2 == 0) {
        run_tasks(pool, count, count_run, &b);
      } else {
        start_tasks(pool, count, count_run, &b);
        finish_tasks(pool);
      }
      for (int i = 0; i < 40; ++i) {
        const int runs = b.runs[i].load(std::memory_order_relaxed);
        if (runs != (i < count ? 1 : 0)) {
          ADD_FAILURE() << threads << " threads, round " << round << ": task " << i << " of "
                        << count << " ran " << runs << " times";
          ++failures;
        }
      }
    }
    stop_worker_pool(pool);
    pm_freecontext(ctx);
  }
}

}  // namespace

// The film module is looked for beside the program and in the install
// libdir; where the program's own folder is unknown (no /proc), never at
// the root of the file system.
TEST(film_module_folders, are_the_program_s_and_the_install_libdir_alone) {
  const std::vector<std::string> known = film_module_folders("/opt/anaglyph/bin");
  ASSERT_GE(known.size(), 2u);
  EXPECT_EQ(known[0], "/opt/anaglyph/bin");
  EXPECT_EQ(known[1], "/opt/anaglyph/bin/../lib/anaglyph");
  const std::vector<std::string> unknown = film_module_folders("");
  for (const std::string& folder : unknown) {
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(folder, known.back());
  }
}
