/*
 * Turns SIGTERM, SIGINT and SIGHUP into callbacks on a thread of their own. The handler writes the
 * signal's number as one byte into a self-pipe, and a watcher thread reads the bytes and calls
 * onStop. The pipe ends and the previous handlers are process-wide, so only the first instance
 * installs; later ones report Installed() as false. The destructor restores the handlers, then
 * sends the 0 byte that ends the watcher before closing the pipe.
 */
#include "platform/process/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qx::process {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;
struct sigaction g_previous[3];

void OnSignal(int sig) {
  // errno is saved and restored because write may change it under the code the signal interrupted.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    [[maybe_unused]] ssize_t w = ::write(fd, &b, 1);  // async-signal-safe; a full pipe drops it
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onStop) : onStop_(std::move(onStop)) {
  if (g_writeFd.load() >= 0) return;  // another is installed
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  ::fcntl(p[1], F_SETFL, O_NONBLOCK);
  g_readFd = p[0];
  g_writeFd = p[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets slow calls interrupted by these signals resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &g_previous[i]);
  installed_ = true;
  thread_ = std::thread([this, fd = p[0]] {
    for (;;) {
      unsigned char b = 0;
      const ssize_t r = ::read(fd, &b, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || b == 0) return;  // 0: the destructor's stop
      if (onStop_) onStop_(b);
    }
  });
}

StopSignals::~StopSignals() {
  if (!installed_) return;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  // Swapping in -1 first makes any signal that still reaches the handler write nothing, so the
  // stop byte is the last one the watcher reads.
  const int fd = g_writeFd.exchange(-1);
  const unsigned char stop = 0;
  while (::write(fd, &stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) std::this_thread::yield();
  if (thread_.joinable()) thread_.join();
  ::close(fd);
  ::close(g_readFd);
  g_readFd = -1;
}

}  // namespace qx::process
