// Writers, position queries and the close racing on one ring stream; run
// under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/format/gzstream.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

using namespace qx::engine;

TEST(GzStreamStress, ManyWritersOnASmallRing) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 3000;
  std::string file = qx::test::TestPath("stress.gz");
  std::atomic<bool> done{false};
  // The expected total is the sum of every write size, 1 + (i*37+t)%700, so each write is 1 to 700
  // bytes long.
  uint64_t expected = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kWrites; ++i) expected += 1 + (i * 37 + t) % 700;
  {
    // Each write may be larger than the 500-byte ring, so writers must wait for it to drain.
    TgzStream s(file, "wb1", 50);  // 500-byte ring
    ASSERT_TRUE(s.IsOpen());
    // While the writers run, the written size must never go backwards and a zero seek from the
    // current position must never fail.
    std::thread watcher([&] {
      int64_t last = 0;
      while (!done.load()) {
        int64_t w = s.GetWrittenSize();
        EXPECT_GE(w, last);
        last = w;
        EXPECT_GE(s.Seek(0, soFromCurrent), 0);
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        std::string buf(700, static_cast<char>('a' + t));
        for (int i = 0; i < kWrites; ++i) {
          int64_t n = 1 + (i * 37 + t) % 700;
          ASSERT_EQ(s.Write(buf.data(), n), n);
        }
      });
    for (auto& w : writers) w.join();
    // After every writer has joined, the position must equal the total number of bytes the writers
    // passed in.
    EXPECT_EQ(static_cast<uint64_t>(s.Seek(0, soFromCurrent)), expected);
    done = true;
    watcher.join();
    EXPECT_TRUE(s.Close());
  }
  qx::test::Bytes out;
  ASSERT_TRUE(qx::test::Gunzip(qx::test::ReadFile(file), out));
  EXPECT_EQ(out.size(), expected);
  // Every write arrives whole: runs of one letter come in whole write sizes.
  std::vector<int> nextWrite(kThreads, 0);
  size_t pos = 0;
  // Each thread writes only its own letter. A run of that letter must be at least the size of the
  // thread's next write; it can be longer because two writes of one thread may sit next to each
  // other, so the check is GE, not EQ.
  while (pos < out.size()) {
    int t = out[pos] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    size_t n = 1 + (nextWrite[t] * 37 + t) % 700;
    size_t runEnd = out.find_first_not_of(out[pos], pos);
    if (runEnd == std::string::npos) runEnd = out.size();
    ASSERT_GE(runEnd - pos, n) << "a write was split at " << pos;
    ++nextWrite[t];
    pos += n;
  }
}
