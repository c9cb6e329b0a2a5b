// The collector, the hot-key toggle and the time-sync worker at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diagnostics/journix_layout.h"
#include "journixserver/core.h"
#include "journixserver/settings.h"
#include "journixserver/timesync.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using namespace jxtest;

// Four writers each fill their own slot with 3000 lines while one thread toggles and resets
// hot-key sessions and another reconnects and resyncs time. The test then polls the session files
// until all 12000 messages appear or 60 s pass.
TEST(ServerStress, CollectorToggleAndTimesync) {
  qx::test::MessageCapture boxes;
  jx::InitCoreRegistryKeys(nullptr);
  jx::Settings().enableTimesync = 1;
  CTimesyncServer ts;
  ts.AddTimeServer("127.0.0.1:9");  // nothing answers: each request fails after its time-out
  ts.SetIndex(0);
  ASSERT_TRUE(jx::InitServerCore({1, 0, 0, 0}, &ts, nullptr));
  constexpr int kWriters = 4, kLines = 3000;
  std::vector<std::thread> threads;
  std::atomic<bool> done{false};
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      SlotWriter sw;
      // Writer w claims slot w and sends line i with thread id 100 + w and time i.
      ASSERT_TRUE(sw.Claim(static_cast<uint32_t>(w), "Stress" + std::to_string(w)));
      for (int i = 0; i < kLines; ++i) sw.Text(journix::kInfo, "line " + std::to_string(i), 100 + w, i);
      sw.Close();
    });
  }
  std::thread toggler([&] {
    while (!done) {
      jx::ToggleHotKeySession(getpid(), "described");
      // Each toggle is followed by a reset of all sessions, repeated every 3 ms until done is set.
      jx::ResetAllSessions();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::thread syncer([&] {
    while (!done) {
      ts.Connect();
      int64_t off = 0;
      (void)ts.GetTimeOffset(off);  // racing the resync, either answer will do
      ts.Resync();
    }
  });
  for (auto& t : threads) t.join();
  // Everything written reaches a file before the collector is stopped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int total = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // The collector is woken on every poll and the count restarts from zero, since files keep
    // growing between polls.
    jx::WakeCollector();
    total = 0;
    for (const auto& f : FilesBelow(SessionDir())) {
      for (const auto& l : CrLfLines(qx::test::ReadFile(SessionDir() + f)))
        if (l.rfind("<msg ", 0) == 0) ++total;
    }
    if (total >= kWriters * kLines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // done is set only after counting, and both helper threads are joined before the core shuts
  // down.
  done = true;
  toggler.join();
  syncer.join();
  jx::ShutdownServerCore();
  EXPECT_EQ(total, kWriters * kLines);
  for (const auto& f : FilesBelow(SessionDir())) {
    const std::string b = qx::test::ReadFile(SessionDir() + f);
    // Each session file must end with the 15-byte closing tag "</logsession>\r\n".
    EXPECT_EQ(b.substr(b.size() - 15), "</logsession>\r\n") << f;
  }
}
