/*
 * Holds the hooks the window layer installs, each in a mutex-guarded slot, and answers the core's
 * calls through them. Every call copies the hook out under the lock and invokes the copy after
 * releasing it, so a hook may run long or be replaced meanwhile. With no hook installed, the
 * balloon and the wizard report to stderr and the trace and return false. The loop falls back to
 * the plain message loop, Shift reads as not held and waiting work runs inline.
 */
#include "journixserver/hooks.h"

#include <cstdio>
#include <mutex>

#include "journixserver/internal_log.h"
#include "journixserver/zocl.h"
#include "platform/ui/ui.h"
#include "platform/winmsg/winmsg.h"

namespace jx {
namespace {
// A hook set by the program's start and read from any thread.
template <class T>
class Guarded {
 public:
  void Set(T v) {
    std::lock_guard<std::mutex> lock(mu_);
    v_ = std::move(v);
  }
  // Returns a copy, so no caller holds mu_ while using the value.
  T Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return v_;
  }

 private:
  mutable std::mutex mu_;
  T v_{};
};

Guarded<BalloonHandler> g_balloon;
Guarded<std::function<int()>> g_loop;
Guarded<std::function<bool()>> g_shift;
Guarded<CTimesyncServer*> g_timesync;
Guarded<std::function<void(const std::string&, const std::string&)>> g_wizard;
Guarded<std::function<void(std::function<void()>)>> g_waiting;
Guarded<std::string> g_optionsWay;
Guarded<std::function<void()>> g_showWindow;

// The stderr line is printed every time; the trace line appears only while the internal log is
// open.
void NotAvailable(const char* what, const std::string& detail) {
  std::fprintf(stderr, "journix-server: %s is not available in this build%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  JX_WARNING("%s is not available: %s", what, detail.c_str());
}
}  // namespace

void SetBalloonHandler(BalloonHandler h) { g_balloon.Set(std::move(h)); }

bool ShowBalloon(const std::string& text, BalloonIcon icon, int timeoutSec, bool boxWithoutService) {
  const auto h = g_balloon.Get();
  // The title is always this fixed string; the handler's answer is returned as it is.
  if (h) return h("Journix Server", text, icon, timeoutSec, boxWithoutService);
  NotAvailable("The tray balloon", text);
  return false;
}

void SetServerTimesync(CTimesyncServer* t) { g_timesync.Set(t); }

CTimesyncServer* ServerTimesync() { return g_timesync.Get(); }

void SetMessageLoop(std::function<int()> loop) { g_loop.Set(std::move(loop)); }

int RunServerMessageLoop() {
  const auto loop = g_loop.Get();
  return loop ? loop() : qx::winmsg::RunMessageLoop();
}

void SetShiftProbe(std::function<bool()> probe) { g_shift.Set(std::move(probe)); }

bool IsShiftHeld() {
  const auto probe = g_shift.Get();
  return probe && probe();
}

void SetWaitingWorkRunner(std::function<void(std::function<void()>)> runner) { g_waiting.Set(std::move(runner)); }

void RunWaitingWork(std::function<void()> work) {
  const auto runner = g_waiting.Get();
  // Without a runner the work runs on the calling thread and has finished when this returns.
  if (runner)
    runner(std::move(work));
  else
    work();
}

bool IsMailClientInstalled() { return ZoCL::CheckMAPIInstalled(); }
bool IsBugReporterInstalled() { return ZoCL::IsZoBRInstalled(); }

void SetReportWizardHandler(std::function<void(const std::string&, const std::string&)> h) {
  g_wizard.Set(std::move(h));
}

bool RunProblemReportWizard(const std::string& programName, const std::string& folder) {
  const auto h = g_wizard.Get();
  if (!h) {
    NotAvailable("The problem-report wizard", programName);
    return false;
  }
  // True means only that the wizard was handed the request.
  h(programName, folder);
  return true;
}

void SetOptionsWay(std::string way) { g_optionsWay.Set(std::move(way)); }

std::string OptionsWay() { return g_optionsWay.Get(); }

void SetShowWindowHandler(std::function<void()> h) { g_showWindow.Set(std::move(h)); }

void ShowServerWindow() {
  const auto h = g_showWindow.Get();
  if (h)
    h();
  else
    JX_INFO("No window to show: the server runs without windows");
}

}  // namespace jx
