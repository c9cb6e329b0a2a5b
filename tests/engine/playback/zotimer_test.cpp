// The player's millisecond timer on the fake clock and on the real one.
#include "engine/playback/zotimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/fake_clock.h"

namespace qx::test {
namespace {

using engine::ZoTimer;

// The fake clock counts nanoseconds and GetTime truncates them. 5 123 456 789 ns reads as 5123 ms.
// After 876 543 211 ns more, the clock stands at exactly 6 000 000 000 ns, which is 6000 ms.
// CountsPerMs gives the clock's 1e6 ticks per millisecond.
TEST(ZoTimer, TellsTheClockInMilliseconds) {
  FakeClock clock(5'123'456'789);
  ScopedClock use(&clock);
  ZoTimer t;
  EXPECT_EQ(t.GetTime(), 5123);
  clock.Advance(876'543'211);
  EXPECT_EQ(t.GetTime(), 6000);
  EXPECT_EQ(t.CountsPerMs(), 1e6);
}

TEST(ZoTimer, ZeroOrNegativeWaitReturnsWithoutSleeping) {
  FakeClock clock;
  ScopedClock use(&clock);
  ZoTimer t;
  t.Wait(0);
  t.Wait(-40);
  EXPECT_EQ(clock.Sleepers(), 0);
  // A default fake clock reads 1000 ms, so an unchanged reading shows that neither call moved the
  // clock.
  EXPECT_EQ(t.GetTime(), 1000);
}

TEST(ZoTimer, WaitEndsWhenItsTimeHasPassed) {
  FakeClock clock;
  ScopedClock use(&clock);
  ZoTimer t;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    t.Wait(40);
    done = true;
  });
  while (clock.Sleepers() == 0) std::this_thread::yield();
  // The waiter is already asleep, so the 39 ms land on its wait, and the real 20 ms sleep gives a
  // wrongly woken thread time to set done.
  clock.AdvanceMs(39);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  clock.AdvanceMs(1);
  waiter.join();
  EXPECT_TRUE(done.load());
}

TEST(ZoTimer, PeriodIsAtLeastOneAndAtMostTheDeviceMaximum) {
  struct Case {
    unsigned min, max, period;
  } cases[] = {{0, 1000000, 1}, {1, 1000000, 1}, {16, 1000000, 16}, {20, 12, 12}};
  // A minimum of 0 is raised to 1, and a minimum above the maximum (20 against 12) is cut to 12.
  for (const auto& c : cases) EXPECT_EQ(ZoTimer::ChoosePeriod(c.min, c.max), c.period) << c.min;
}

TEST(ZoTimer, RealWaitLastsAtLeastItsTime) {
  ZoTimer t;
  int64_t start = t.GetTime();
  auto s = std::chrono::steady_clock::now();
  t.Wait(15);
  EXPECT_GE(std::chrono::steady_clock::now() - s, std::chrono::milliseconds(15));
  EXPECT_GE(t.GetTime() - start, 15);
}

TEST(ZoTimer, DestroyingTheTimerReleasesAWaitingThread) {
  auto t = std::make_unique<ZoTimer>();
  std::atomic<bool> done{false};
  std::thread waiter([&done, timer = t.get()] {
    timer->Wait(600000);  // ten minutes
    done = true;
  });
  while (!t->Waiting()) std::this_thread::yield();
  auto s = std::chrono::steady_clock::now();
  // The reset happens only once the thread sits in Wait. The 30 s bound is far below the
  // ten-minute wait, so passing shows that destroying the timer woke the thread.
  t.reset();
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_LT(std::chrono::steady_clock::now() - s, std::chrono::seconds(30));
}

}  // namespace
}  // namespace qx::test
