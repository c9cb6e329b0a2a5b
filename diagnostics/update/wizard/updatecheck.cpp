#include "diagnostics/update/wizard/updatecheck.h"

#include <time.h>

#include <cmath>

#include <QTimer>
#include <QWidget>

#include "diagnostics/log.h"
#include "diagnostics/update/soap_client.h"
#include "diagnostics/update/wizard/updaterform.h"
#include "platform/timer/wallclock.h"

namespace qx::update {

double NowDateTime() {
  const int64_t ns = timer::GetWallClock().NowUtcNs();
  const time_t secs = static_cast<time_t>(ns / 1000000000);
  struct tm local {};
  localtime_r(&secs, &local);
  const double localSecs = static_cast<double>(ns) / 1e9 + static_cast<double>(local.tm_gmtoff);
  return localSecs / 86400.0 + 25569.0;
}

std::string UpdateVersionOf(const std::string& v) {
  const size_t dot = v.rfind('.');
  return dot == std::string::npos ? std::string("0") : v.substr(0, dot + 1) + "0";
}

TUpdateCheck::TUpdateCheck(QWidget* window, bool* checkOnStartup, double* lastCheckedDate,
                           UpdateCheckSettings settings, std::function<void()> closeWindow)
    : QObject(window),
      window_(window),
      checkOnStartup_(checkOnStartup),
      lastCheckedDate_(lastCheckedDate),
      settings_(std::move(settings)),
      closeWindow_(std::move(closeWindow)) {
  RunWizard = RunUpdateWizard;
  StartLauncher = StartUpdateLauncher;
  if (!closeWindow_) closeWindow_ = [this] { window_->close(); };
  tCheckOnStartup = new QTimer(this);
  tCheckOnStartup->setObjectName("tCheckOnStartup");
  tCheckOnStartup->setInterval(settings_.intervalMs);
  connect(tCheckOnStartup, &QTimer::timeout, this, [this] { tCheckOnStartupTimer(); });
}

void TUpdateCheck::CheckForUpdate() {
  LogInfo("%s Enter", QX_FUNC);
  if (settings_.raiseOpenWizard) {
    if (TUpdaterForm* open = UpdaterForm()) {
      open->raise();
      open->activateWindow();
      LogInfo("%s Exit, the wizard is open", QX_FUNC);
      return;
    }
  }
  fRunLauncher = false;
  AppIdList apps;
  apps[0] = settings_.app;
  const bool install = RunWizard("Quellix", settings_.version, UpdateServiceUrl(), "QX_Launcher.exe", "",
                                 &LaunchParams, &apps, checkOnStartup_);
  if (install) {
    fRunLauncher = true;
    closeWindow_();
  }
  LogInfo("%s Exit", QX_FUNC);
}

void TUpdateCheck::CheckUpdateDue() {
  if (!checkOnStartup_ || !*checkOnStartup_) return;
  // Compared in whole milliseconds, so that exactly seven days is not moved
  // across the boundary by a rounding of the day fractions.
  const double days = NowDateTime() - (lastCheckedDate_ ? *lastCheckedDate_ : 0.0);
  const long long ms = std::llround(days * 86400000.0), week = 7LL * 86400000;
  if (settings_.dueAtSevenDays ? ms >= week : ms > week) tCheckOnStartup->start();
}

void TUpdateCheck::tCheckOnStartupTimer() {
  if (settings_.onlyWhileVisible && !window_->isVisible()) return;  // keeps ticking until the window shows
  // A modal wizard over an open in progress would hold the open up.
  if (settings_.busy && settings_.busy()) return;
  tCheckOnStartup->stop();
  if (checkOnStartup_ && !*checkOnStartup_) return;
  // The date of the check is set before the wizard: an install ends the
  // program (and stores its settings) before the wizard returns.
  if (lastCheckedDate_) *lastCheckedDate_ = NowDateTime();
  CheckForUpdate();
}

void TUpdateCheck::FormDestroy() {
  if (fRunLauncher) StartLauncher(LaunchParams);
}

}  // namespace qx::update
