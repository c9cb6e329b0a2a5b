#include "recorder/app/traywindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include "diagnostics/log.h"
#include "windows/trayhost.h"

namespace qx::recorder {

TTrayWindowForm::TTrayWindowForm(TMainForm* form) : QWidget(nullptr, Qt::Window), form_(form) {
  setObjectName("TrayWindow");
  setWindowTitle("Quellix Recorder");
  auto* l = new QGridLayout(this);
  btnRecord = ActionButton("miRecord", "R");
  btnPause = ActionButton("miPause", "PC");
  btnAddBookmark = ActionButton("miAddBookmark", "B");
  btnStop = ActionButton("miStop", "S");
  btnOptions = ActionButton("ShowOptions1", "O");
  // The tray menu itself, not a copy: the same commands, states and
  // recent movies, built as it opens.
  btnMenu = new QPushButton("&Menu", this);
  btnMenu->setObjectName("btnMenu");
  btnMenu->setFocusPolicy(Qt::TabFocus);
  btnMenu->setMenu(form_->TrayMenu());
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { form_->TrayMenu()->popup(mapToGlobal(at)); });
  btnExit = ActionButton("Exit1", "x");
  int column = 0;
  for (QPushButton* b : {btnRecord, btnPause, btnAddBookmark, btnStop}) l->addWidget(b, 0, column++);
  column = 0;
  for (QPushButton* b : {btnOptions, btnMenu, btnExit}) l->addWidget(b, 1, column++);
  form_->UpdateTrayMenuState();
  adjustSize();
  // Where the tray would be: the bottom right of the screen.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->availableGeometry();
    move(g.right() - width() - 8, g.bottom() - height() - 40);
  }
}

QPushButton* TTrayWindowForm::ActionButton(const char* name, const char* mnemonics) {
  QAction* a = form_->Action(name);
  auto* b = new QPushButton(this);
  b->setObjectName(QString("btn") + name);
  b->setFocusPolicy(Qt::TabFocus);
  auto follow = [a, b, mnemonics] {
    QString text = a->text();
    for (const char* m = mnemonics; *m; ++m)
      if (const int at = text.indexOf(QChar(*m), 0, Qt::CaseInsensitive); at >= 0) {
        text.insert(at, '&');
        break;
      }
    b->setText(text);
    b->setEnabled(a->isEnabled());
    b->setVisible(a->isVisible());
  };
  follow();
  connect(a, &QAction::changed, b, follow);
  connect(b, &QPushButton::clicked, a, &QAction::trigger);
  return b;
}

void TTrayWindowForm::ShowState(TrayImage image) {
  const QString state = image == kPausedImage ? "Paused" : image == kIdle ? "" : "Recording";
  if (state == state_ && !windowTitle().isEmpty()) return;
  state_ = state;
  setWindowTitle(state.isEmpty() ? "Quellix Recorder" : state + " - Quellix Recorder");
  // The actions' state as the menu would show it now.
  form_->UpdateTrayMenuState();
}

void TTrayWindowForm::closeEvent(QCloseEvent* e) {
  // Like the icon it stands for it stays while the program runs: Exit ends it.
  e->ignore();
  showMinimized();
}

// ---------------------------------------------------------------- the form's side

void TMainForm::CheckTrayWindow() {
  if (!trayGraceOver_) return;
  // An icon hidden on purpose while recording ("HideIcon") is no missing tray.
  if (tray_ && !tray_->isVisible() && opt.HideIcon && FRecording) return;
  if (windows::IsTrayIconEmbedded(tray_)) {
    trayMisses_ = 0;
    if (trayWindow_ && trayWindow_->isVisible()) {
      LogInfo("%s the icon is in a tray now", QX_FUNC);
      trayWindow_->hide();
    }
    return;
  }
  // Two checks in a row: a tray host that restarts takes the icon in again
  // within one.
  if (++trayMisses_ < 2) return;
  ShowTrayWindow();
}

void TMainForm::ShowTrayWindow() {
  if (!trayWindow_) {
    LogInfo("%s no tray for the icon: the recorder shows its own window", QX_FUNC);
    trayWindow_ = new TTrayWindowForm(this);
    trayWindow_->setWindowIcon(icons_[kIdle]);
    trayWindow_->ShowState(shownImage_);
  }
  if (!trayWindow_->isVisible()) trayWindow_->show();
}

}  // namespace qx::recorder
