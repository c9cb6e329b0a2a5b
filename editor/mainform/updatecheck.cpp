/*
 * Runs the update wizard from the menu, or through a 500 ms timer once the window is visible and
 * the last automatic check is over seven days old. The settings live in the window and are reached
 * through pointers. An accepted install sets fRunLauncher and closes the window. FormDestroy then
 * starts the launcher with the parameters the wizard filled in.
 */
#include "editor/mainform/updatecheck.h"

#include <time.h>

#include <cmath>

#include <QTimer>
#include <QWidget>

#include "diagnostics/log.h"
#include "diagnostics/update/soap_client.h"
#include "diagnostics/update/wizard/updaterform.h"
#include "editor/windows/versioninfo.h"
#include "platform/timer/wallclock.h"

namespace qx::editor {

double NowDateTime() {
  const int64_t ns = timer::GetWallClock().NowUtcNs();
  const time_t secs = static_cast<time_t>(ns / 1000000000);
  struct tm local {};
  localtime_r(&secs, &local);
  // The offset is taken for the current instant, so daylight saving applies per call. 25569 is the
  // day count from 1899-12-30 to 1970-01-01.
  const double localSecs = static_cast<double>(ns) / 1e9 + static_cast<double>(local.tm_gmtoff);
  return localSecs / 86400.0 + 25569.0;
}

std::string GetUpdateVersion() {
  std::string v = TZoVersionInfo::GeTZoVersionInfo(3);
  const size_t dot = v.rfind('.');
  // A version with no dot is sent unchanged.
  return dot == std::string::npos ? v : v.substr(0, dot + 1) + "0";
}

TUpdateCheck::TUpdateCheck(QWidget* window, bool* checkOnStartup, double* lastCheckedDate)
    : QObject(window), window_(window), checkOnStartup_(checkOnStartup), lastCheckedDate_(lastCheckedDate) {
  // These defaults are the real wizard and launcher; tests replace them.
  RunWizard = update::RunUpdateWizard;
  StartLauncher = update::StartUpdateLauncher;
  tCheckOnStartup = new QTimer(this);
  tCheckOnStartup->setObjectName("tCheckOnStartup");
  tCheckOnStartup->setInterval(500);
  connect(tCheckOnStartup, &QTimer::timeout, this, [this] { tCheckOnStartupTimer(); });
}

void TUpdateCheck::CheckForUpdate() {
  LogInfo("TMainForm::CheckForUpdate Enter");
  fRunLauncher = false;
  update::AppIdList apps;
  apps[0] = {"Quellix Recorder", "Quellix Recorder Running", "Quellix Recorder.exe"};
  const bool install = RunWizard("Quellix", GetUpdateVersion(), update::UpdateServiceUrl(), "QX_Launcher.exe", "",
                                 &LaunchParams, &apps, checkOnStartup_);
  if (install) {
    fRunLauncher = true;
    // The launcher is not started here; FormDestroy starts it once the window is destroyed.
    window_->close();
  }
  LogInfo("TMainForm::CheckForUpdate Exit");
}

void TUpdateCheck::CheckUpdateDue() {
  // A missing setting or a disabled one means no automatic check.
  if (!checkOnStartup_ || !*checkOnStartup_) return;
  // Compared in whole milliseconds, so that exactly seven days is not "more"
  // through a rounding of the day fractions.
  const double days = NowDateTime() - (lastCheckedDate_ ? *lastCheckedDate_ : 0.0);
  if (std::llround(days * 86400000.0) > 7LL * 86400000) tCheckOnStartup->start();
}

void TUpdateCheck::tCheckOnStartupTimer() {
  if (!window_->isVisible()) return;  // keeps ticking until the window shows
  tCheckOnStartup->stop();
  CheckForUpdate();
  // Only this automatic path records the date; the menu's check leaves it unchanged.
  if (lastCheckedDate_) *lastCheckedDate_ = NowDateTime();
}

void TUpdateCheck::FormDestroy() {
  // Without an accepted install nothing is started.
  if (fRunLauncher) StartLauncher(LaunchParams);
}

}  // namespace qx::editor
