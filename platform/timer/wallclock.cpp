/*
 * Reads and sets CLOCK_REALTIME through RealWallClock. GetWallClock routes to the fake that
 * SetWallClock installed, or to the static real clock when none is installed.
 */
#include "platform/timer/wallclock.h"

#include <time.h>

#include <atomic>

namespace qx::timer {
namespace {
class RealWallClock final : public WallClock {
 public:
  int64_t NowUtcNs() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  bool SetUtcNs(int64_t ns) override {
    timespec ts{};
    // The split assumes ns is not negative. For example, 1'500'000'000 ns gives tv_sec 1 and
    // tv_nsec 500'000'000.
    ts.tv_sec = ns / 1'000'000'000;
    ts.tv_nsec = ns % 1'000'000'000;
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
  }
};
RealWallClock g_real;
std::atomic<WallClock*> g_clock{nullptr};
}  // namespace

WallClock& GetWallClock() {
  WallClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_real;
}

void SetWallClock(WallClock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace qx::timer
