#pragma once
// A clock that moves only when told. Sleepers wake when Advance() passes
// their deadline; AutoAdvance makes a sleep jump the clock to its deadline.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/timer/clock.h"

namespace qx::test {

class FakeClock final : public qx::timer::Clock {
 public:
  explicit FakeClock(int64_t startNs = 1'000'000'000) : now_(startNs) {}
  int64_t NowNs() override {
    std::lock_guard<std::mutex> l(mu_);
    return now_;
  }
  void SleepUntilNs(int64_t deadlineNs) override {
    std::unique_lock<std::mutex> l(mu_);
    ++sleepers_;
    if (autoAdvance_ && deadlineNs > now_) now_ = deadlineNs;
    cv_.notify_all();
    cv_.wait(l, [&] { return now_ >= deadlineNs || released_; });
    --sleepers_;
  }
  void Advance(int64_t ns) {
    std::lock_guard<std::mutex> l(mu_);
    now_ += ns;
    cv_.notify_all();
  }
  void AdvanceMs(int64_t ms) { Advance(ms * 1'000'000); }
  void SetAutoAdvance(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    autoAdvance_ = on;
    cv_.notify_all();
  }
  // Lets every sleeper go (for tear-down).
  void ReleaseAll() {
    std::lock_guard<std::mutex> l(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int Sleepers() {
    std::lock_guard<std::mutex> l(mu_);
    return sleepers_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t now_;
  int sleepers_ = 0;
  bool autoAdvance_ = false;
  bool released_ = false;
};

// Installs a clock for the scope of a test.
class ScopedClock {
 public:
  explicit ScopedClock(qx::timer::Clock* c) { qx::timer::SetClock(c); }
  ~ScopedClock() { qx::timer::SetClock(nullptr); }
};

}  // namespace qx::test
