/*
 * Keeps the first loss of the X server for the whole process and runs the program's handler once,
 * on whichever thread noted it. The atomic exchange lets only the first NoteLoss get past it.
 */
#include "platform/common/xconnection.h"

#include <atomic>
#include <mutex>

namespace qx::xconn {

namespace {
std::atomic<bool> g_lost{false};
std::mutex g_mu;
std::function<void()> g_handler;
}  // namespace

void NoteLoss() {
  if (g_lost.exchange(true)) return;
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> l(g_mu);
    // The handler is copied under the lock and called outside it, so a handler that calls OnLoss
    // does not block on the lock it would otherwise still hold.
    h = g_handler;
  }
  if (h) h();
}

bool Lost() { return g_lost.load(); }

void OnLoss(std::function<void()> handler) {
  std::lock_guard<std::mutex> l(g_mu);
  g_handler = std::move(handler);
}

}  // namespace qx::xconn
