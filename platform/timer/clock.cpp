/*
 * Provides the process-wide monotonic clock. GetClock returns the clock that SetClock installed,
 * or the function-local CLOCK_MONOTONIC one when none is installed; the pointer is atomic so that
 * any thread may read it or swap it.
 */
#include "platform/timer/clock.h"

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace qx::timer {
namespace {
class MonotonicClock final : public Clock {
 public:
  int64_t NowNs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  void SleepUntilNs(int64_t deadlineNs) override {
    timespec ts{};
    ts.tv_sec = deadlineNs / 1000000000;
    ts.tv_nsec = deadlineNs % 1000000000;
    // clock_nanosleep returns the error number rather than setting errno. An EINTR from a signal
    // restarts the same absolute deadline, so a signal never shortens the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

std::atomic<Clock*> g_clock{nullptr};
}  // namespace

Clock& RealClock() {
  static MonotonicClock clock;
  return clock;
}

Clock& GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : RealClock();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

void UseFineTimerSlack() { (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

}  // namespace qx::timer
