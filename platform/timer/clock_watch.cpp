#include "platform/timer/clock_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace qx::timer {

ClockChangeWatch::ClockChangeWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {
  eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  timerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timerFd_ >= 0 && !Arm()) {
    ::close(timerFd_);
    timerFd_ = -1;
  }
  if (eventFd_ >= 0) thread_ = std::thread([this] { Run(); });
}

ClockChangeWatch::~ClockChangeWatch() {
  stop_ = true;
  if (eventFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(eventFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (timerFd_ >= 0) ::close(timerFd_);
  if (eventFd_ >= 0) ::close(eventFd_);
}

bool ClockChangeWatch::Arm() {
  // An absolute time years ahead: the timer never expires, only a set
  // of the clock cancels it.
  itimerspec spec{};
  spec.it_value.tv_sec = ::time(nullptr) + 10 * 365 * 86400;
  return ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void ClockChangeWatch::Notify() {
  if (eventFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(eventFd_, &one, sizeof one);
}

void ClockChangeWatch::Run() {
  while (!stop_) {
    pollfd fds[2] = {{eventFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
    const int n = ::poll(fds, timerFd_ >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    bool changed = false;
    if (fds[0].revents & POLLIN) {
      uint64_t v = 0;
      [[maybe_unused]] ssize_t r = ::read(eventFd_, &v, sizeof v);
      if (stop_) return;
      changed = true;
    }
    if (timerFd_ >= 0 && (fds[1].revents & (POLLIN | POLLERR))) {
      uint64_t v = 0;
      if (::read(timerFd_, &v, sizeof v) < 0 && errno == ECANCELED) changed = true;
      // A cancelled timer stays disarmed until set again; should that fail,
      // only later clock sets go unseen, with nobody on this thread to tell.
      (void)Arm();
    }
    if (changed && onChange_) onChange_();
  }
}

}  // namespace qx::timer
