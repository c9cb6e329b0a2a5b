#pragma once
// Waiting on a condition with a deadline, never a fixed pause: the one wait
// of the tests. Qt tests wait through PumpUntil (tests/support/qt/qt_app.h),
// which is this wait serving the event loop between asks.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace qx::test {

// Asks pred until it holds or timeoutMs has passed and returns its last
// answer. Between asks it pauses 1 ms at first, doubling up to 50 ms, so a
// quick condition is seen quickly and a slow one costs little CPU. With
// `serve` it runs serve() before each pause and pauses 2 ms at most, so an
// event loop or a queue served there keeps its timers on time.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 30000,
                      const std::function<void()>& serve = {}) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto most = std::chrono::milliseconds(serve ? 2 : 50);
  auto pause = std::chrono::milliseconds(1);
  while (!pred()) {
    if (Clock::now() > end) return pred();
    if (serve) serve();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, most);
  }
  return true;
}

}  // namespace qx::test
