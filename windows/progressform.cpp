#include "windows/progressform.h"

#include <QCloseEvent>
#include <algorithm>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "windows/appwindow.h"

namespace qx::windows {

TProgressForm::TProgressForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("ProgressForm");
  setWindowTitle("Please wait...");
  setFixedSize(328, 101);
  setModal(false);
  QFont f("MS Sans Serif");
  f.setPixelSize(11);
  setFont(f);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(8, 20, 313, 25);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);

  Cancel = new QPushButton("Cancel", this);
  Cancel->setObjectName("Cancel");
  Cancel->setGeometry(126, 60, 75, 25);
  Cancel->setDefault(true);
  connect(Cancel, &QPushButton::clicked, this, [this] { CancelClick(); });

  SaveDialog.save = true;
  SaveDialog.defaultExt = "avi";
  SaveDialog.filter = "Video Files (*.avi)|*.avi";
  SaveDialog.overwritePrompt = true;
}

void TProgressForm::ProgressCallback(int64_t total, int64_t done, int64_t, int64_t, bool* cancel) {
  int64_t pos = 0;
  if (total > 0) pos = static_cast<int64_t>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
  // The bar's range clips what lies beyond it.
  ProgressBar->setValue(static_cast<int>(std::clamp<int64_t>(pos, 0, 100)));
  if (cancel) *cancel = cancelFlag_;
  ProcessMessages();
}

TProgressForm::Callback TProgressForm::BoundCallback() {
  return [this](int64_t total, int64_t done, int64_t a, int64_t b, bool* cancel) {
    ProgressCallback(total, done, a, b, cancel);
  };
}

void TProgressForm::BeginOperation(const QString& status, bool cancelEnabled) {
  running_ = true;
  cancelFlag_ = false;  // nothing left over from a click after the last operation
  setWindowTitle(status);
  ProgressBar->setValue(0);
  Cancel->setEnabled(cancelEnabled);
  show();
  ProcessMessages();
  if (QWidget* main = AppMainWindow()) {
    main->setEnabled(false);
    // Disabling a window disables the windows it owns, this one among them:
    // Cancel and Escape have to stay usable.
    if (main->isAncestorOf(this) || parentWidget() == main) setEnabled(true);
  }
  activateWindow();
  if (Cancel->isEnabled()) Cancel->setFocus();
}

bool TProgressForm::EndOperation() {
  // A click or key that came while the operation's last step ran (no
  // callback let it through) still counts.
  ProcessMessages();
  bool cancelled = cancelFlag_;
  cancelFlag_ = false;
  running_ = false;
  Cancel->setEnabled(true);
  close();
  if (QWidget* main = AppMainWindow()) {
    main->setEnabled(true);
    main->activateWindow();
    main->setFocus();
  }
  return cancelled;
}

void TProgressForm::CancelClick() { cancelFlag_ = true; }

void TProgressForm::FormShow() {
  QWidget* main = AppMainWindow();
  if (centreOnScreen_ || !main) {
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
      QRect r = s->availableGeometry();
      move(r.left() + (r.width() - width()) / 2, r.top() + (r.height() - height()) / 2);
    }
    return;
  }
  Point p = CentreOver(main, frameGeometry().width(), frameGeometry().height());
  move(p.x, p.y);
}

void TProgressForm::FormClose() {
  cancelFlag_ = false;
  ProcessMessages();
}

void TProgressForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TProgressForm::closeEvent(QCloseEvent* e) {
  // Not QDialog's: it would reject(), which only cancels here.
  if (running_) {
    // The title bar's close button while the operation runs: the window
    // stays up until the operation sees the request and ends.
    e->ignore();
    reject();
    return;
  }
  e->accept();
  FormClose();
}

void TProgressForm::reject() {
  if (Cancel->isEnabled()) CancelClick();
}

}  // namespace qx::windows
