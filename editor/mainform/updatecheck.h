#pragma once
// The player's update check: Help > "Check for Update...", and at start
// once more than seven days have passed since the last automatic check.
// When the user chose to install, the main window closes and the launcher
// is started only once the window is destroyed.
#include <QObject>
#include <functional>
#include <string>

#include "diagnostics/update/launcher_start.h"

class QTimer;
class QWidget;

namespace qx::editor {

class TUpdateCheck : public QObject {
 public:
  // window: the main window (closed when an update is to be installed).
  // checkOnStartup, lastCheckedDate: the window's settings ("CheckOnStartup",
  // "LastCheckedDate" as days since 1899-12-30, local time).
  TUpdateCheck(QWidget* window, bool* checkOnStartup, double* lastCheckedDate);

  update::LauncherParams LaunchParams;
  bool fRunLauncher = false;
  QTimer* tCheckOnStartup = nullptr;  // 500 ms, disabled at first

  void CheckForUpdate();
  void CheckUpdateDue();
  void tCheckOnStartupTimer();
  void mniCheckForUpdateClick() { CheckForUpdate(); }
  // From the window's destruction: starts the launcher when asked to.
  void FormDestroy();

  // What is called; tests put their own in.
  std::function<bool(const std::string& product, const std::string& version, const std::string& url,
                     const std::string& launcher, const std::string& user, update::LauncherParams* params,
                     const update::AppIdList* apps, bool* checkOnStartup)>
      RunWizard;
  std::function<bool(const update::LauncherParams&)> StartLauncher;

 private:
  QWidget* window_;
  bool* checkOnStartup_;
  double* lastCheckedDate_;
};

// The version sent to the update service: the program's version with its
// last field "0" ("2.1.3.117" -> "2.1.3.0").
std::string GetUpdateVersion();
// The wall clock's now as days since 1899-12-30, local time.
double NowDateTime();

}  // namespace qx::editor
