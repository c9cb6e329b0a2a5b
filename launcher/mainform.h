#pragma once
// TMainForm: the launcher's only window, a picture with the version of the
// program about to start and a progress line. Shown, it applies a named
// update, then starts the program and closes when that shows a window.
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "launcher/launchthread.h"

namespace qx::launcher {

class TMainForm : public QWidget {
 public:
  TMainForm();
  ~TMainForm() override;

  QLabel* lbVersion = nullptr;
  QLabel* lblProgress = nullptr;
  QTimer* Timer = nullptr;

  void ShowProgress(const std::string& text);
  void Launch();
  void HandleLaunchResult(int code);
  void FormShow();
  LaunchThread* Thread() const { return thread_.get(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void TimerTimer();
  std::unique_ptr<LaunchThread> thread_;
  bool shown_ = false;
};

}  // namespace qx::launcher
