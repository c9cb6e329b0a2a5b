#pragma once
// TUpdaterForm: the "Automatic Update Wizard". Three steps: ask the update
// service, download and unpack the package, hand it to the launcher. The
// wizard never replaces the program's files: it fills LauncherParams and
// returns true, and the caller starts the launcher when its window is gone.
#include <QDialog>
#include <QPointer>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/update/launcher_start.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class QFrame;

namespace qx::update {

class UpdaterWorker;

class TUpdaterForm : public QDialog {
 public:
  explicit TUpdaterForm(QWidget* parent = nullptr);
  ~TUpdaterForm() override;

  // ---- controls
  QLabel* Item1Shape = nullptr;
  QLabel* Item2Shape = nullptr;
  QLabel* Item3Shape = nullptr;
  QLabel* Item1Label = nullptr;
  QLabel* Item2Label = nullptr;
  QLabel* Item3Label = nullptr;
  QLabel* lbHeading = nullptr;
  QLabel* lbDescr = nullptr;
  QProgressBar* PB = nullptr;
  QCheckBox* cbCheckOnStartup = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer* Timer = nullptr;

  // ---- arguments of RunUpdateWizard
  std::string Product, Version, ServiceUrl, LauncherFile, UserId;
  LauncherParams* Params = nullptr;
  const AppIdList* Apps = nullptr;
  bool* CheckOnStartup = nullptr;
  // The running program's folder (its "fileslist.txt", the launcher's files).
  std::string ProgramFolder;

  // ---- state (main thread)
  int State = 1;
  bool fDownloaded = false;
  bool fFinished = false;
  bool fInstall = false;
  std::string PackageUrl;
  std::vector<uint8_t> PackageCrc;
  bool CrcFromHttps = false;
  std::string ExtractFolder;
  std::atomic<bool> Cancel{false};  // set by the main thread, read by the worker

  // ---- handlers
  void btnNextClick();
  void btnCancelClick();
  void TimerTimer();
  void FormShow();
  void cbCheckOnStartupClick();

  // ---- step display
  void SetStep(int state);
  void MarkCurrent(int step);
  void MarkDone(int step);
  void MarkFailed(int step);
  void ShowText(const std::string& heading, const std::string& descr);
  void Progress(int maximum, int position);
  bool WorkerRunning() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void StartWorker();
  void InstallStep();
  // The quit path: false when the user keeps the wizard open.
  [[nodiscard]] bool Quit();
  std::array<QLabel*, 3> shapes() const { return {Item1Shape, Item2Shape, Item3Shape}; }
  std::array<QLabel*, 3> labels() const { return {Item1Label, Item2Label, Item3Label}; }
  // Grows the page below the description when its text needs more lines.
  void FitDescription();
  QFrame* bottomLine_ = nullptr;
  std::unique_ptr<UpdaterWorker> worker_;
  bool closing_ = false;
  bool shown_ = false;
};

// The wizard of the program currently open, if any.
TUpdaterForm* UpdaterForm();

[[nodiscard]] bool RunUpdateWizard(const std::string& product, const std::string& version,
                                   const std::string& serviceUrl, const std::string& launcherFile,
                                   const std::string& userId, LauncherParams* params, const AppIdList* apps,
                                   bool* checkOnStartup);

// True when the system's network is known to be down, or the program set
// itself offline.
bool IsOffline();
void SetOfflineState(bool offline);
// True when online (after asking, if need be) and the URL answers.
[[nodiscard]] bool CheckServerConnection(const std::string& url, QWidget* owner);

}  // namespace qx::update
