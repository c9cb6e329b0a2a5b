// Signals to end reach a thread of ours instead of killing the process;
// a set of the clock is told to the clock watch's owner.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process/stop_signals.h"
#include "platform/timer/clock_watch.h"
#include "tests/support/wait.h"

TEST(StopSignals, EachSignalReachesTheCallbackAndTheOldHandlerReturns) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
  std::mutex mu;
  std::vector<int> got;
  {
    qx::process::StopSignals stop([&](int sig) {
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(sig);
    });
    ASSERT_TRUE(stop.Installed());
    // A second one at the same time is refused, not stacked.
    qx::process::StopSignals second([](int) {});
    EXPECT_FALSE(second.Installed());
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      ASSERT_EQ(raise(sig), 0);
      ASSERT_TRUE(qx::test::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mu);
        return !got.empty() && got.back() == sig;
      })) << sig;
    }
  }
  EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(ClockChangeWatch, NoticeReachesTheOwner) {
  std::atomic<int> changes{0};
  qx::timer::ClockChangeWatch watch([&] { ++changes; });
  EXPECT_TRUE(watch.Watching());
  watch.Notify();
  ASSERT_TRUE(qx::test::WaitUntil([&] { return changes.load() == 1; }));
  watch.Notify();
  ASSERT_TRUE(qx::test::WaitUntil([&] { return changes.load() == 2; }));
}
