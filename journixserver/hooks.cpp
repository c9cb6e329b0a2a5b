#include "journixserver/hooks.h"

#include <cstdio>
#include <mutex>

#include "journixserver/internal_log.h"
#include "journixserver/zocl.h"
#include "platform/ui/ui.h"
#include "platform/winmsg/winmsg.h"

namespace jx {
namespace {
std::mutex g_mu;
BalloonHandler g_balloon;
std::function<int()> g_loop;
std::function<bool()> g_shift;
CTimesyncServer* g_timesync = nullptr;
std::function<void(const std::string&, const std::string&)> g_wizard;
std::function<void(std::function<void()>)> g_waiting;
std::string g_optionsWay;
std::function<void()> g_showWindow;

void NotAvailable(const char* what, const std::string& detail) {
  std::fprintf(stderr, "journix-server: %s is not available in this build%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  JX_WARNING("%s is not available: %s", what, detail.c_str());
}
}  // namespace

void SetBalloonHandler(BalloonHandler h) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_balloon = std::move(h);
}

bool ShowBalloon(const std::string& text, BalloonIcon icon, int timeoutSec, bool boxWithoutService) {
  BalloonHandler h;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    h = g_balloon;
  }
  if (h) return h("Journix Server", text, icon, timeoutSec, boxWithoutService);
  NotAvailable("The tray balloon", text);
  return false;
}

void SetServerTimesync(CTimesyncServer* t) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_timesync = t;
}

CTimesyncServer* ServerTimesync() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_timesync;
}

void SetMessageLoop(std::function<int()> loop) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_loop = std::move(loop);
}

int RunServerMessageLoop() {
  std::function<int()> loop;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    loop = g_loop;
  }
  return loop ? loop() : qx::winmsg::RunMessageLoop();
}

void SetShiftProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_shift = std::move(probe);
}

bool IsShiftHeld() {
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    probe = g_shift;
  }
  return probe && probe();
}

void SetWaitingWorkRunner(std::function<void(std::function<void()>)> runner) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_waiting = std::move(runner);
}

void RunWaitingWork(std::function<void()> work) {
  std::function<void(std::function<void()>)> runner;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    runner = g_waiting;
  }
  if (runner) runner(std::move(work));
  else work();
}

bool IsMailClientInstalled() { return ZoCL::CheckMAPIInstalled(); }
bool IsBugReporterInstalled() { return ZoCL::IsZoBRInstalled(); }

void SetReportWizardHandler(std::function<void(const std::string&, const std::string&)> h) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_wizard = std::move(h);
}

bool RunProblemReportWizard(const std::string& programName, const std::string& folder) {
  std::function<void(const std::string&, const std::string&)> h;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    h = g_wizard;
  }
  if (!h) {
    NotAvailable("The problem-report wizard", programName);
    return false;
  }
  h(programName, folder);
  return true;
}

void SetOptionsWay(std::string way) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_optionsWay = std::move(way);
}

std::string OptionsWay() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_optionsWay;
}

void SetShowWindowHandler(std::function<void()> h) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_showWindow = std::move(h);
}

void ShowServerWindow() {
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    h = g_showWindow;
  }
  if (h)
    h();
  else
    JX_INFO("No window to show: the server runs without windows");
}

}  // namespace jx
