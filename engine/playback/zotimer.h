#pragma once
// ZoTimer: the player thread's clock and sleep. GetTime tells monotonic
// milliseconds; Wait blocks for a number of milliseconds with the finest
// resolution the machine offers, and returns early when the timer is
// destroyed. Frame deadlines are all counted from one base time, so the
// timer only has to be exact per wait, not drift-free.
//
// Time comes from the process clock (platform/timer/clock.h) as it is when
// the timer is made, so tests drive it with a fake clock. With the real
// clock a wait is a futex wait on CLOCK_MONOTONIC with the calling thread's
// timer slack cut to 1 ns (the counterpart of raising the multimedia timer
// period); with any other clock it is that clock's own sleep.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/timer/clock.h"

namespace qx::engine {

class ZoTimer {
 public:
  ZoTimer();
  ~ZoTimer();  // releases a thread blocked in Wait
  ZoTimer(const ZoTimer&) = delete;
  ZoTimer& operator=(const ZoTimer&) = delete;

  // Milliseconds since an arbitrary origin.
  int64_t GetTime();
  // Returns at once for ms <= 0; otherwise blocks ms milliseconds, or until
  // the timer is destroyed.
  void Wait(int ms);

  // What the constructor found: clock counts per millisecond, the timer
  // period in ms, and whether waits run in the fine (multimedia) mode.
  double CountsPerMs() const { return countsPerMs_; }
  // True while some thread is inside Wait.
  bool Waiting() const { return waiters_.load(std::memory_order_acquire) > 0; }

  // The period chosen from a timer device's finest and coarsest periods:
  // min(max(minPeriod, 1), maxPeriod).
  static unsigned ChoosePeriod(unsigned minPeriod, unsigned maxPeriod);
  // Fine waits need a period of at most this many ms.
  static constexpr unsigned kMaxMultimediaPeriod = 10;

 private:
  timer::Clock& clock_;
  bool realClock_;
  double countsPerMs_ = -1.0;
  unsigned timerPeriod_ = 1;
  bool multimediaMode_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;           // guarded by mu_
  std::atomic<int> waiters_{0};      // threads inside Wait
};

}  // namespace qx::engine
