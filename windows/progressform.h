#pragma once
// TProgressForm: the one "Please wait..." window, with a bar and a Cancel
// button, shown while a long operation runs on the main thread. The
// operation gets ProgressCallback as its progress sink.
#include <QDialog>
#include <cstdint>
#include <functional>

#include "platform/ui/ui.h"

class QProgressBar;
class QPushButton;

namespace qx::windows {

class TProgressForm : public QDialog {
 public:
  using Callback = std::function<void(int64_t total, int64_t done, int64_t, int64_t, bool* cancel)>;

  explicit TProgressForm(QWidget* parent = nullptr);

  // Bar = done * 100 / total (0 when total is 0, at most 100), *cancel = the
  // Cancel flag, then one round of message processing.
  void ProgressCallback(int64_t total, int64_t done, int64_t, int64_t, bool* cancel);
  // The callback bound to this window, for the engine's operations.
  Callback BoundCallback();

  // The pattern of a long operation: caption, bar 0, Cancel as allowed,
  // shown (not modal), the main window disabled ...
  void BeginOperation(const QString& status, bool cancelEnabled);
  // ... and its end: the Cancel flag is taken (read and cleared) before the
  // window closes, because closing clears it; then Cancel is enabled again,
  // the window closes and the main window is enabled and focused. Returns
  // whether the user cancelled.
  [[nodiscard]] bool EndOperation();

  bool CancelFlag() const { return cancelFlag_; }
  void SetCancelFlag(bool on) { cancelFlag_ = on; }
  // Centre on the screen instead of over the main window (unattended runs,
  // the recorder).
  void SetCentreOnScreen(bool on) { centreOnScreen_ = on; }

  QProgressBar* ProgressBar;
  QPushButton* Cancel;
  // The export commands' output file dialog, set up by them.
  qx::ui::FileDialogRequest SaveDialog;

  // Handlers.
  void CancelClick();
  void FormShow();
  void FormClose();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;  // Escape cancels like the button, never closes

 private:
  bool cancelFlag_ = false;
  // Between BeginOperation and EndOperation: closing the window then is
  // the user asking to cancel, not to hide it.
  bool running_ = false;
  bool centreOnScreen_ = false;
};

}  // namespace qx::windows
