// Channels, the pipes inside the process that carry a film's frames: bytes
// arrive whole and in order across many turns of the ring, in pieces of
// every size, and each end's close reaches the other as a pipe's would.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "corvane.h"

namespace {

struct writer_job {
  int fd;
  const std::vector<uint8_t>* data;
  bool written;
};

void* write_in_pieces(void* context) {
  auto* job = static_cast<writer_job*>(context);
  size_t at = 0, piece = 1;
  job->written = true;
  while (at < job->data->size() && job->written) {
    const size_t n = std::min(piece, job->data->size() - at);
    job->written = pm_writedescriptor(job->fd, job->data->data() + at, n);
    at += n;
    piece = piece * 3 % 1001 + 1;  // 1 to 1001 bytes, against a ring of 257
  }
  pm_closedescriptor(job->fd);
  return nullptr;
}

TEST(channel, carries_every_byte_in_order_and_ends_when_the_writer_closes) {
  int reader = -1, writer = -1;
  ASSERT_TRUE(pm_openchannel(257, &reader, &writer));
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  writer_job job{writer, &data, false};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, write_in_pieces, &job), 0);
  std::vector<uint8_t> got;
  uint8_t buffer[700];
  for (size_t ask = 1;; ask = ask * 5 % 699 + 1) {
    const ssize_t n = pm_readdescriptor(reader, buffer, ask);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  pthread_join(thread, nullptr);
  pm_closedescriptor(reader);
  EXPECT_TRUE(job.written);
  EXPECT_EQ(got, data);
}

TEST(channel, refuses_writes_once_its_reader_is_gone) {
  int reader = -1, writer = -1;
  ASSERT_TRUE(pm_openchannel(64, &reader, &writer));
  const std::vector<uint8_t> data(10000, 1);
  writer_job job{writer, &data, false};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, write_in_pieces, &job), 0);
  uint8_t buffer[10];
  ASSERT_GT(pm_readdescriptor(reader, buffer, sizeof buffer), 0);
  pm_closedescriptor(reader);  // the writer, blocked on a full ring, is woken
  pthread_join(thread, nullptr);
  EXPECT_FALSE(job.written);
}

}  // namespace
