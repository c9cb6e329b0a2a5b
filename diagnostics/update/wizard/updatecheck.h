#pragma once
// The update check both programs run: the menu command, and an automatic
// check once a week has passed since the last one. When the user chose to
// install, the program's window closes and the launcher is started only
// once the window is destroyed. What differs between the programs is in
// UpdateCheckSettings.
#include <QObject>
#include <functional>
#include <string>

#include "diagnostics/update/launcher_start.h"

class QTimer;
class QWidget;

namespace qx::update {

struct UpdateCheckSettings {
  AppId app;                     // the program that must be closed for the update
  std::string version;           // sent to the service (see UpdateVersionOf)
  int intervalMs = 500;          // the automatic check's delay
  bool dueAtSevenDays = false;   // true: seven days or more; false: more than seven
  bool onlyWhileVisible = false; // the automatic check waits for the window to show
  bool raiseOpenWizard = false;  // the command brings an open wizard forward
  // True while the program does long work with its progress window (an
  // open, an export): the automatic check waits until it has finished.
  std::function<bool()> busy;
};

class TUpdateCheck : public QObject {
 public:
  // window: the program's main window. checkOnStartup, lastCheckedDate: its
  // settings ("CheckOnStartup", "LastCheckedDate" as days since 1899-12-30,
  // local time). closeWindow ends the program for the install; by default
  // the window is closed.
  TUpdateCheck(QWidget* window, bool* checkOnStartup, double* lastCheckedDate, UpdateCheckSettings settings,
               std::function<void()> closeWindow = {});

  LauncherParams LaunchParams;
  bool fRunLauncher = false;
  QTimer* tCheckOnStartup = nullptr;  // one shot at a time, disabled at first

  void CheckForUpdate();
  // Arms the automatic check when it is due.
  void CheckUpdateDue();
  void tCheckOnStartupTimer();
  // From the window's destruction: starts the launcher when asked to.
  void FormDestroy();

  // What is called; tests put their own in.
  std::function<bool(const std::string& product, const std::string& version, const std::string& url,
                     const std::string& launcher, const std::string& user, LauncherParams* params,
                     const AppIdList* apps, bool* checkOnStartup)>
      RunWizard;
  std::function<bool(const LauncherParams&)> StartLauncher;

 private:
  QWidget* window_;
  bool* checkOnStartup_;
  double* lastCheckedDate_;
  UpdateCheckSettings settings_;
  std::function<void()> closeWindow_;
};

// The version sent to the update service: the file version with its last
// field "0" ("2.1.3.117" -> "2.1.3.0"); a text without "." gives "0".
std::string UpdateVersionOf(const std::string& fileVersion);
// The wall clock's now as days since 1899-12-30, local time.
double NowDateTime();

}  // namespace qx::update
