#pragma once
// The monotonic clock behind an interface, so that tests can drive time.
#include <cstdint>
#include <memory>

namespace qx::timer {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic nanoseconds since an arbitrary start.
  [[nodiscard]] virtual int64_t NowNs() = 0;
  // Sleeps until NowNs() >= deadline (returns at once if already past).
  virtual void SleepUntilNs(int64_t deadlineNs) = 0;
};

// The process-wide clock; the real CLOCK_MONOTONIC one unless replaced.
Clock& GetClock();
// Replaces the process-wide clock (nullptr restores the real one). The
// caller keeps the object alive while installed.
void SetClock(Clock* clock);

Clock& RealClock();

// The calling thread's sleeps end as close to their deadline as the system
// can (1 ns timer slack instead of the default 50 us), for the rest of its
// life. Best effort.
void UseFineTimerSlack();

[[nodiscard]] inline int64_t NowMs() { return GetClock().NowNs() / 1000000; }

// Counter <-> time with 128-bit intermediates, so that no product overflows.
[[nodiscard]] inline int64_t MulDiv64(int64_t value, int64_t mul, int64_t div) {
  if (div == 0) return 0;
  return static_cast<int64_t>(static_cast<__int128>(value) * mul / div);
}

}  // namespace qx::timer
