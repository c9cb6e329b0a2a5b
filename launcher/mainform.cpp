/*
 * Shows the launcher's frameless, always-on-top splash window. After the window is first shown, it
 * applies any update and starts the program on a LaunchThread. FormShow reads the program to start
 * from a first TConfig and hands it to ApplyUpdates. It then replaces that config with one built
 * from the returned path and calls Launch. The thread reports back through HandleLaunchResult,
 * which closes the form on success and warns otherwise.
 */
#include "launcher/mainform.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

#include "launcher/applier.h"
#include "launcher/cmdline.h"
#include "launcher/config.h"
#include "platform/common/error.h"
#include "platform/common/paths.h"
#include "platform/ui/ui.h"

namespace qx::launcher {

TMainForm::TMainForm() {
  setObjectName("MainForm");
  setWindowTitle("Quellix Launcher");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(478, 349);
  QFont bold = font();
  bold.setBold(true);
  lbVersion = new QLabel(this);
  lbVersion->setObjectName("lbVersion");
  lbVersion->setFont(bold);
  lbVersion->setGeometry(16, 290, 440, 18);
  lblProgress = new QLabel(this);
  lblProgress->setObjectName("lblProgress");
  lblProgress->setFont(bold);
  lblProgress->setWordWrap(true);
  lblProgress->setGeometry(16, 310, 446, 34);
  lblProgress->hide();
  Timer = new QTimer(this);
  // Set to repeat, but TimerTimer stops it at its first firing, so it fires once, 40 s after
  // FormShow starts it.
  Timer->setInterval(40000);
  Timer->setSingleShot(false);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  // Centres the window in the primary screen's free area: for the fixed 478x349 size, the top-left
  // corner is that area's centre less (239, 174).
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->availableGeometry();
    move(g.center() - QPoint(width() / 2, height() / 2));
  }
}

TMainForm::~TMainForm() {
  // Stops and joins the thread before the form's members go, since the thread's result callback
  // captures this form.
  if (thread_) {
    thread_->Terminate();
    thread_->WaitFor();
  }
}

void TMainForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Vertical gradient from dark blue at the top to pale blue at the bottom; the title is centred
  // in the band from y 80 to y 160.
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(32, 64, 128));
  g.setColorAt(1, QColor(200, 220, 240));
  p.fillRect(rect(), g);
  QFont f = font();
  f.setPointSize(28);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 80, width(), 80), Qt::AlignCenter, "Quellix");
}

void TMainForm::ShowProgress(const std::string& text) {
  lblProgress->setText(QString::fromStdString(text));
  lblProgress->show();
  // Repaints at once, because FormShow goes on to block in ApplyUpdates before the event loop
  // could paint.
  lblProgress->repaint();
}

void TMainForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Later showings, such as after a hide, must not apply updates and launch a second time.
  if (shown_) return;
  shown_ = true;
  // After the window is on the screen, so the user sees it while the
  // update step blocks.
  QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TMainForm::FormShow() {
  ShowProgress("Loading... please wait");
  raise();
  const std::string dir = paths::ProgramDir();
  TAppCmdLine empty({});
  // When no command line was recorded, an empty one stands in so both configs can still be built.
  const TAppCmdLine& cmd = AppCmdLine() ? *AppCmdLine() : empty;
  auto first = std::make_unique<TConfig>(cmd, dir);
  std::string appPath;
  try {
    // If ApplyUpdates throws, appPath stays empty and the second config below is built with that
    // empty path.
    appPath = ApplyUpdates(cmd, first->ProgramToStart);
  } catch (...) {
    // The program is started anyway, as after any failed update.
    Log("ApplyUpdates ended by an exception: " + CurrentExceptionText(), 3);
  }
  // The first config is destroyed and the global one is cleared before the replacement is made, so
  // Config() never returns the discarded object.
  first.reset();
  SetConfig(nullptr);
  // Static so the pointer given to SetConfig stays valid after FormShow returns, for Launch and
  // HandleLaunchResult, which read it through Config().
  static std::unique_ptr<TConfig> config;
  config = std::make_unique<TConfig>(cmd, dir, appPath);
  SetConfig(config.get());
  lbVersion->setText(QString::fromStdString("Version " + config->VersionText));
  Timer->start();
  Launch();
}

void TMainForm::Launch() {
  // With no config set, an empty program name is logged and passed to the thread.
  const std::string program = Config() ? Config()->ProgramToStart : "";
  Log("Launch " + program);
  thread_ = std::make_unique<LaunchThread>(program, [this](int code) { HandleLaunchResult(code); });
  thread_->Start();
}

void TMainForm::HandleLaunchResult(int code) {
  const std::string program = Config() ? Config()->ProgramToStart : "";
  switch (code) {
    case kFileMissing:
      Log("File does not exist: " + program, 2);
      ui::MessageBox("File does not exist: " + program, "Warning", ui::Icon::None, ui::Buttons::Ok);
      break;
    case kCannotExecute:
      Log("Couldn't execute " + program, 2);
      ui::MessageBox("Couldn't execute " + program, "Warning");
      break;
    // Only a successful launch closes the form here; the other codes warn and leave it open.
    case kLaunchDone:
      if (thread_) thread_->Terminate();
      close();
      break;
    default:
      Log("Unknown error has occured.", 2);
      ui::MessageBox("Unknown error has occured.", "Warning");
      break;
  }
}

void TMainForm::TimerTimer() {
  Timer->stop();
  // Reached when no result has closed the form within 40 s; it reports the launch as failed, then
  // closes.
  HandleLaunchResult(kCannotExecute);
  close();
}

}  // namespace qx::launcher
