// Many writers, one reader: order per writer, no torn records, and a writer
// that dies holding the write mutex does not stop the others.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "diagnostics/log.h"
#include "platform/common/bytes.h"
#include "platform/common/sanitizer.h"
#include "tests/diagnostics/channel_fixture.h"

using namespace journix;

namespace {

// A line whose body is derived from its writer and number, so a torn or
// mixed record cannot pass as a good one.
std::string Line(int writer, int seq) {
  std::string s = "w" + std::to_string(writer) + " " + std::to_string(seq) + " ";
  for (int i = 0; i < 24; ++i) s += static_cast<char>('a' + (writer * 7 + seq + i) % 26);
  return s;
}

struct Tally {
  std::map<int, int> last;  // writer -> last sequence number seen
  std::map<int, int> count;
  int bad = 0, outOfOrder = 0;
  void Take(const std::vector<uint8_t>& r) {
    RecordView v;
    if (!DecodeRecord(r, v) || v.malformed) {
      ++bad;
      return;
    }
    if (v.type != kInfo) return;
    int w = -1, seq = -1;
    if (std::sscanf(std::string(v.text).c_str(), "w%d %d", &w, &seq) != 2 || Line(w, seq) != v.text) {
      ++bad;
      return;
    }
    auto it = last.find(w);
    if (it != last.end() && seq <= it->second) ++outOfOrder;
    last[w] = seq;
    ++count[w];
  }
};

void WriteLine(CZoJournixClient& c, const std::string& text) {
  uint8_t buf[rec::kCommonHeader + kMaxLogLine + 1];
  std::memcpy(buf + rec::kCommonHeader, text.data(), text.size());
  size_t n = c.BuildTextRecord(buf, sizeof buf, text.size());
  ASSERT_GT(n, 0u);
  qx::StoreLE<uint32_t>(buf + rec::kType, kInfo);
  (void)c.Write({buf, n}, true);  // the stress counts what arrived
}

TEST(JournixStress, ThreadsWriteWhileReaderTakes) {
  TestChannel reader;
  ASSERT_TRUE(reader.OpenChannel());
  CZoJournixClient client("/bin/stress");
  ASSERT_TRUE(client.IsOpen());
  constexpr int kThreads = 4, kLines = 20'000;
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) WriteLine(client, Line(t, i));
      ++done;
    });
  // More than the ring holds: writers discard while the reader takes.
  Tally tally;
  std::vector<uint8_t> r;
  for (;;) {
    // Read "done" first: an empty ring seen after every writer finished is final.
    bool finished = done.load() == kThreads;
    if (reader.Read(&r, true, nullptr)) {
      tally.Take(r);
    } else if (finished) {
      break;
    }
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(tally.bad, 0);
  EXPECT_EQ(tally.outOfOrder, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_GT(tally.count[t], 0) << t;
  EXPECT_EQ(qx::LoadLE<int32_t>(reader.SlotField(0, slot::kPending)), 0);
}

// ThreadSanitizer follows one process; in forked children it reports the
// robust mutexes' hand-over between processes as misuse.
#if defined(QX_THREAD_SANITIZER)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "cross-process test"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

TEST(JournixStress, ForkedWritersAndOneReader) {
  SKIP_UNDER_TSAN();
  TestChannel reader;
  ASSERT_TRUE(reader.OpenChannel());
  constexpr int kWriters = 3, kLines = 15'000;  // all fit in the ring: nothing may be lost
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kLines; ++i) LogInfo("%s", Line(w, i).c_str());
      std::exit(0);
    }
    kids.push_back(pid);
  }
  Tally tally;
  std::vector<uint8_t> r;
  int running = kWriters, closes = 0;
  while (running > 0) {
    while (reader.Read(&r, true, nullptr)) {
      tally.Take(r);
      closes += U32(r, rec::kType) == kClosed;
    }
    for (pid_t& p : kids) {
      int st = 0;
      if (p > 0 && waitpid(p, &st, WNOHANG) == p) {
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        p = 0;
        --running;
      }
    }
  }
  while (reader.Read(&r, true, nullptr)) {
    tally.Take(r);
    closes += U32(r, rec::kType) == kClosed;
  }
  EXPECT_EQ(tally.bad, 0);
  EXPECT_EQ(tally.outOfOrder, 0);
  EXPECT_EQ(closes, kWriters);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(tally.count[w], kLines) << w;
  for (uint32_t i = 0; i < kSlotCount; ++i) EXPECT_EQ(U32(reader.SlotField(i, slot::kState)), 0u);
}

TEST(JournixStress, WriterKilledHoldingWriteMutex) {
  SKIP_UNDER_TSAN();
  TestChannel reader;
  ASSERT_TRUE(reader.OpenChannel());
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  pid_t holder = fork();
  if (holder == 0) {
    CZoJournixClient c("/bin/holder");
    if (!c.IsOpen() || c.WriteMutex()->Lock() != qx::kernel::WaitResult::Signaled) std::_Exit(2);
    char one = 1;
    if (write(pipeFd[1], &one, 1) != 1) std::_Exit(3);
    for (;;) pause();
  }
  char got = 0;
  ASSERT_EQ(read(pipeFd[0], &got, 1), 1);
  constexpr int kLines = 500;
  pid_t writer = fork();
  if (writer == 0) {
    for (int i = 0; i < kLines; ++i) LogInfo("%s", Line(7, i).c_str());
    std::exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<uint8_t> r;
  int before = 0;
  while (reader.Read(&r, true, nullptr)) before += U32(r, rec::kType) == kInfo;
  EXPECT_EQ(before, 0) << "the writer waits while the mutex is held";
  kill(holder, SIGKILL);
  int st = 0;
  waitpid(holder, &st, 0);
  waitpid(writer, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  Tally tally;
  while (reader.Read(&r, true, nullptr)) tally.Take(r);
  EXPECT_EQ(tally.count[7], kLines);
  EXPECT_EQ(tally.bad, 0);
  // The mutex is usable again for everyone.
  CZoJournixClient after("/bin/after");
  ASSERT_TRUE(after.IsOpen());
  WriteLine(after, Line(8, 0));
  EXPECT_TRUE(reader.Read(&r, true, nullptr));
}

}  // namespace
