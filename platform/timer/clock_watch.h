#pragma once
// Tells when the PC's real-time clock is set (by the user, a time daemon or
// ourselves): a timerfd armed far ahead with TFD_TIMER_CANCEL_ON_SET is
// cancelled by every set, and its read then fails with ECANCELED.
#include <atomic>
#include <functional>
#include <thread>

namespace qx::timer {

class ClockChangeWatch {
 public:
  // onChange runs on the watch's own thread, once per change.
  explicit ClockChangeWatch(std::function<void()> onChange);
  ~ClockChangeWatch();
  ClockChangeWatch(const ClockChangeWatch&) = delete;
  ClockChangeWatch& operator=(const ClockChangeWatch&) = delete;

  // False when the system gives no timerfd: changes then go unnoticed.
  bool Watching() const { return timerFd_ >= 0; }
  // Does what the kernel's notice does, for tests (which must never set
  // the machine's clock).
  void Notify();

 private:
  void Run();
  [[nodiscard]] bool Arm();

  std::function<void()> onChange_;
  int timerFd_ = -1;
  int eventFd_ = -1;  // Notify and the stop
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qx::timer
