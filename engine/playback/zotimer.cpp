#include "engine/playback/zotimer.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace qx::engine {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

// The wait of every thread that waits in fine mode gets a 1 ns timer slack
// for the rest of its life (the player thread is the only such thread).
void CutTimerSlack() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  timer::UseFineTimerSlack();
}

}  // namespace

unsigned ZoTimer::ChoosePeriod(unsigned minPeriod, unsigned maxPeriod) {
  unsigned p = minPeriod < 1 ? 1 : minPeriod;
  return p < maxPeriod ? p : maxPeriod;
}

ZoTimer::ZoTimer()
    : clock_(timer::GetClock()), realClock_(&clock_ == &timer::RealClock()) {
  // The counter is the monotonic clock in nanoseconds.
  constexpr int64_t kFrequency = 1'000'000'000;
  countsPerMs_ = static_cast<double>(kFrequency / 1000);
  // The finest period the clock offers, in whole ms (0 with high-resolution
  // timers, which counts as 1).
  timespec res{};
  unsigned minPeriod = 1;
  bool capsRead = ::clock_getres(CLOCK_MONOTONIC, &res) == 0;
  if (capsRead) {
    int64_t ns = int64_t(res.tv_sec) * 1'000'000'000 + res.tv_nsec;
    minPeriod = static_cast<unsigned>((ns + kNsPerMs - 1) / kNsPerMs);
  }
  timerPeriod_ = ChoosePeriod(minPeriod, 1'000'000);
  multimediaMode_ = capsRead && timerPeriod_ <= kMaxMultimediaPeriod;
}

ZoTimer::~ZoTimer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
  // A waiter still inside Wait leaves before the members go.
  while (waiters_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
}

int64_t ZoTimer::GetTime() { return clock_.NowNs() / static_cast<int64_t>(countsPerMs_); }

void ZoTimer::Wait(int ms) {
  if (ms <= 0) return;
  waiters_.fetch_add(1, std::memory_order_acq_rel);
  const int64_t deadline = clock_.NowNs() + int64_t(ms) * kNsPerMs;
  if (realClock_) {
    if (multimediaMode_) CutTimerSlack();
    // steady_clock is CLOCK_MONOTONIC, the real clock's source.
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, until, [&] {
      return cancelled_ || std::chrono::steady_clock::now() >= until;
    });
  } else {
    bool cancelled;
    {
      std::lock_guard<std::mutex> lock(mu_);
      cancelled = cancelled_;
    }
    if (!cancelled) clock_.SleepUntilNs(deadline);
  }
  waiters_.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace qx::engine
