/*
 * Gives the server its tray presence on Qt: the tray icon and its menu, the dialogs the menu
 * opens, the session hot key, balloons, and a window of its own when no tray holds the icon.
 * TTrayShell rebuilds its menu at each right click and guards each dialog with a flag held by
 * Guard, so a second request while the dialog is open does nothing. Timers check every second that
 * the icon is shown and whether a tray embeds it. Handlers that the server core may call from
 * other threads are passed to the main thread as queued calls on qApp. RunServer makes a
 * QApplication only when a display exists, then gives the core a loop that runs Qt's loop while
 * draining the server's own message queue.
 */
#include "journixserver/ui/trayshell.h"
#include "journixserver/ui/reportwizard.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QThread>
#include <cstdlib>

#include "journixserver/internal_log.h"
#include "journixserver/settings.h"
#include "journixserver/startup.h"
#include "journixserver/ui/aboutdlg.h"
#include "journixserver/zocl.h"
#include "journixserver/ui/optionsdlg.h"
#include "journixserver/ui/runwizard.h"
#include "platform/input/input.h"
#include "platform/input/hotkey.h"
#include "platform/notify/notify.h"
#include "platform/qtui/offthread.h"
#include "platform/qtui/qtui.h"
#include "journixserver/ui/serverwindow.h"
#include "journixserver/ui/sessionsdlg.h"
#include "windows/trayhost.h"
#include "platform/ui/ui.h"
#include "platform/winmsg/winmsg.h"

namespace jx::ui {
namespace {

// Draws the icon at run time: a 32 by 32 transparent pixmap holding a rounded blue square with a
// bold white J.
QIcon ServerIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(1, 1, 30, 30, 6, 6);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(22);
  p.setFont(f);
  p.drawText(pm.rect(), Qt::AlignCenter, "J");
  return QIcon(pm);
}

// How long a tray host may take to embed the icon at start.
constexpr int kTrayGraceMs = 4000;

// Sets the flag for the guard's lifetime, so every return path out of a handler clears it.
struct Guard {
  explicit Guard(bool& f) : flag(f) { flag = true; }
  ~Guard() { flag = false; }
  bool& flag;
};

}  // namespace

// RunServer calls this after the QApplication exists, so the Qt dialogs have an application to
// live in.
void InstallServerDialogs() {
  InstallCollectingWindow();
  SetReportWizardHandler([](const std::string& program, const std::string& folder) { ReportWizard(nullptr, program, folder); });
  qx::qtui::InstallQtDialogs(true);
  InstallWaitingWorkRunner();
}

void InstallWaitingWorkRunner() {
  SetWaitingWorkRunner([](std::function<void()> work) {
    // Off the main thread the work runs in place. On the main thread it is handed to
    // AwaitOffThread, which runs it elsewhere and waits for it.
    if (QThread::currentThread() != qApp->thread()) return work();
    (void)qx::qtui::AwaitOffThread<bool>([work = std::move(work)] {
      work();
      return true;
    });
  });
}

TDescriptionDlg::TDescriptionDlg(QWidget* owner) : QDialog(owner) {
  setObjectName("Description");
  setWindowTitle("New session description");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  text = new QLineEdit(this);
  text->setObjectName("Description");
  // Takes at most 500 characters; OnHotKey cuts the text to 500 again.
  text->setMaxLength(500);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* l = new QVBoxLayout(this);
  l->addWidget(new QLabel("Enter description:", this));
  l->addWidget(text);
  l->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TTrayShell::TTrayShell(const ServerVersion& version, QObject* parent) : QObject(parent), version_(version) {
  // The icon object exists from the start, but only ReAddTrayIcon shows it.
  tray_ = std::make_unique<QSystemTrayIcon>(ServerIcon());
  tray_->setToolTip("Journix Server");
  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName("TrayMenu");
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    switch (r) {
      // A single click only starts the double click timer. If no double click stops that timer,
      // About opens when it fires.
      case QSystemTrayIcon::Trigger: OnLeftButtonDown(); break;
      case QSystemTrayIcon::DoubleClick: OnDoubleClick(); break;
      case QSystemTrayIcon::Context:
        // Shift held at the right click shows the hidden commands.
        OnRightButtonUp(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
        break;
      default: break;
    }
  });
  doubleClick_.setSingleShot(true);
  connect(&doubleClick_, &QTimer::timeout, this, &TTrayShell::OnDoubleClickTimer);
  connect(&reAdd_, &QTimer::timeout, this, &TTrayShell::ReAddTrayIcon);
  // Every second the icon is shown again unless the settings hide it.
  reAdd_.start(1000);
  BuildTrayMenu(false);
  ReAddTrayIcon();
  if (!RegisterSessionHotKey())
    ShowBalloon("Journix Server", "Unable to register Session Hot Key", BalloonIcon::Error, 30);
  // A server a program started ("-x") shows no window until the user asks.
  wantWindow_ = !IsAutoClose();
  // The QPointer drops the queued call if the shell is gone by the time it runs. Asking for the
  // window also sets wantWindow_, so a later loss of the tray shows the window too.
  SetShowWindowHandler([this] {
    QPointer<TTrayShell> self(this);
    QMetaObject::invokeMethod(
        qApp, [self] {
          if (!self) return;
          self->wantWindow_ = true;
          self->ShowWindow();
        }, Qt::QueuedConnection);
  });
  connect(&trayCheck_, &QTimer::timeout, this, &TTrayShell::CheckTray);
  trayCheck_.start(1000);
  // With a tray available, CheckTray waits kTrayGraceMs (4000 ms) before it judges; without one it
  // judges now and may show the window at once.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    // A tray host takes the icon in a moment after it shows.
    QTimer::singleShot(kTrayGraceMs, this, [this] {
      trayGraceOver_ = true;
      CheckTray();
    });
  } else {
    trayGraceOver_ = true;
    CheckTray();
  }
  SetBalloonHandler([this](const std::string& title, const std::string& text, BalloonIcon icon, int timeout,
                           bool boxWithoutService) {
    // The collector calls from its own thread: the tray is touched on the
    // main thread only, through the application (it outlives the shell).
    QPointer<TTrayShell> self(this);
    QMetaObject::invokeMethod(
        qApp, [=] {
          if (self) self->ShowBalloon(title, text, icon, timeout, boxWithoutService);
        }, Qt::QueuedConnection);
    return true;
  });
}

TTrayShell::~TTrayShell() {
  // The handlers are cleared first so no other thread reaches this shell again; queued calls
  // already posted find their QPointer null.
  SetBalloonHandler({});
  SetShowWindowHandler({});
  SetOptionsWay("");
  UnregisterSessionHotKey();
  tray_->hide();
}

QAction* TTrayShell::Action(const char* name) const { return menu_->findChild<QAction*>(name); }

void TTrayShell::BuildTrayMenu(bool shift) {
  hiddenOptions = shift;
  menu_->clear();
  // Deletes any action still left as a direct child after clear, so repeated rebuilds do not pile
  // up actions.
  for (QAction* a : menu_->findChildren<QAction*>(Qt::FindDirectChildrenOnly)) delete a;
  const ServerSettings& s = Settings();
  // Developer commands appear when bit 1 of modes (value 2) is set or Shift is held.
  const bool developer = (s.modes & 2) != 0 || shift;
  auto add = [&](const char* name, const char* text, void (TTrayShell::*fn)()) {
    auto* a = new QAction(text, menu_.get());
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, name, fn] {
      JX_INFO("%s message handler", name);
      (this->*fn)();
    });
    menu_->addAction(a);
    return a;
  };
  QAction* def = nullptr;
  if (developer) def = add("IDM_TRAY_SESSIONS", "&Sessions", &TTrayShell::OnSessions);
  QAction* report = add("IDM_TRAY_REPORT", "Send &Report", &TTrayShell::OnReport);
  // The default action is Sessions for a developer and Send Report otherwise.
  if (!def) def = report;
  if (s.runFeatureAvailable || shift) add("IDM_TRAY_RUN", "&Run", &TTrayShell::OnRun);
  if (developer) add("IDM_TRAY_OPTIONS", "&Options", &TTrayShell::OnOptions);
  add("IDM_TRAY_ABOUT", "&About", &TTrayShell::OnAboutLogServer);
  menu_->addSeparator();
  add("IDM_EXIT", "E&xit", &TTrayShell::OnExit);
  menu_->setDefaultAction(def);
}

void TTrayShell::OnLeftButtonDown() {
  JX_INFO("WM_LBUTTONUP message handler enter");
  // Single shot at the double click interval; OnDoubleClick stops it, so only a lone click reaches
  // OnDoubleClickTimer.
  doubleClick_.start(QApplication::doubleClickInterval());
}

void TTrayShell::OnDoubleClick() {
  JX_INFO("WM_LBUTTONDBLCLK message handler enter");
  doubleClick_.stop();
  // Nothing opens while About is open. The chosen dialog starts from a zero timer, so this handler
  // returns first.
  if (!aboutLogServerOpen_) {
    if (Settings().modes & 2)
      QTimer::singleShot(0, this, &TTrayShell::OnSessions);
    else
      QTimer::singleShot(0, this, &TTrayShell::OnReport);
  }
  JX_INFO("WM_LBUTTONDBLCLK message handler leave");
}

void TTrayShell::OnRightButtonUp(bool shift) {
  JX_INFO("WM_RBUTTONUP message handler enter");
  BuildTrayMenu(shift);
  // Places the menu's bottom at the cursor, so it opens upward.
  menu_->popup(QCursor::pos() - QPoint(0, menu_->sizeHint().height()));
  JX_INFO("WM_RBUTTONUP message handler leave");
}

void TTrayShell::OnDoubleClickTimer() {
  JX_INFO("DOUBLECLICK_TIMER");
  OnAboutLogServer();
}

void TTrayShell::OnAbout() {
  if (aboutOpen_) return;
  Guard g(aboutOpen_);
  TAboutDlg dlg(version_);
  dlg.exec();
}

void TTrayShell::OnAboutLogServer() {
  if (aboutLogServerOpen_) return;
  Guard g(aboutLogServerOpen_);
  TAboutLogServerDlg dlg(version_);
  dlg.openOptions = [this](QWidget*) { OnOptions(); };
  dlg.exec();
  // About can open Options, which may change whether the icon is hidden, so the icon's state is
  // applied again.
  ReAddTrayIcon();
}

void TTrayShell::OnSessions() {
  if (sessionsOpen_) return;
  Guard g(sessionsOpen_);
  TSessionsDlg dlg;
  dlg.exec();
}

void TTrayShell::OnOptions() {
  if (optionsOpen_) return;
  Guard g(optionsOpen_);
  // The hot key is off while the dialog is open.
  UnregisterSessionHotKey();
  TOptionsDlg dlg(hiddenOptions, ServerTimesync());
  // The dialog tests a key through a separate HotKey that exists only for the test.
  dlg.testHotKey = &TTrayShell::CanRegisterHotKey;
  // After a save, the menu is rebuilt with the same hidden-commands state and the icon's
  // visibility is applied again.
  dlg.settingsSaved = [this] {
    BuildTrayMenu(hiddenOptions);
    ReAddTrayIcon();
  };
  dlg.exec();
  if (!RegisterSessionHotKey()) JX_WARNING("Unable to register Session Hot Key");
}

bool TTrayShell::CanRegisterHotKey(uint32_t hotKey) {
  qx::input::HotKey k;
  // The low byte is passed as the first argument and the next byte as the second: 0x0341 gives
  // 0x41 and 0x03.
  return k.Register(hotKey & 0xFF, (hotKey >> 8) & 0xFF);
}

bool TTrayShell::RegisterSessionHotKey() {
  UnregisterSessionHotKey();
  const uint32_t hk = Settings().newSessionHotKey;
  // A low byte of zero means no hot key is set, and that counts as success.
  if ((hk & 0xFF) == 0) return true;
  if (!hotKey_) hotKey_ = std::make_unique<qx::input::HotKey>();
  if (!hotKey_->Register(hk & 0xFF, (hk >> 8) & 0xFF)) return false;
  // The notifier watches the HotKey's descriptor; TakePress decides whether a read is a press
  // before OnHotKey runs.
  hotKeyNotifier_ = new QSocketNotifier(hotKey_->Fd(), QSocketNotifier::Read, this);
  connect(hotKeyNotifier_, &QSocketNotifier::activated, this, [this] {
    if (hotKey_ && hotKey_->TakePress()) OnHotKey();
  });
  return true;
}

void TTrayShell::UnregisterSessionHotKey() {
  // Works with nothing registered: the notifier pointer is null then, and the HotKey is made only
  // on first use.
  delete hotKeyNotifier_;
  hotKeyNotifier_ = nullptr;
  if (hotKey_) hotKey_->Unregister();
}

void TTrayShell::OnHotKey() {
  if (descriptionOpen_) return;
  JX_INFO("WM_HOTKEY message handler enter");
  const pid_t pid = qx::input::ForegroundPid();
  // The foreground program's slot state decides. State 0 asks for a description and toggles with
  // it, and a cancelled dialog does nothing; any other state toggles with no description.
  if (HotKeySlotState(pid) == 0) {
    Guard g(descriptionOpen_);
    TDescriptionDlg dlg;
    if (dlg.exec() == QDialog::Accepted) ToggleHotKeySession(pid, dlg.text->text().left(500).toStdString());
  } else {
    ToggleHotKeySession(pid, "");
  }
  JX_INFO("WM_HOTKEY message handler leave");
}

void TTrayShell::OnReport() {
  if (reportOpen_) return;
  Guard g(reportOpen_);
  (void)RunProblemReportWizard("", "");  // logs its own failure
}

void TTrayShell::OnRun() {
  if (runOpen_) return;
  Guard g(runOpen_);
  TRunWizardDlg dlg;
  dlg.exec();
}

void TTrayShell::OnExit() {
  // Exit is refused while a report is being sent by mail or uploaded; the user is told, and the
  // server runs on.
  if (ZoCL::MapiSendActive) {
    JX_INFO("IDM_EXIT message handler. Attempt to exit whilst MAPI message is active");
    qx::ui::MessageBox(
        "You are currently sending a problem report using your default MAPI client\r\nand message window is still "
        "active\r\n\r\nSend problem report or cancel operation and try to exit again.",
        kCaption, qx::ui::Icon::Warning);
    return;
  }
  if (UploadActive) {
    JX_INFO("IDM_EXIT message handler. Attempt to exit whilst message is uploading via internet");
    qx::ui::MessageBox(
        "You are currently sending a problem report using internet upload\r\n\r\nWait while operation will be "
        "completed or failed and try to exit again.",
        kCaption, qx::ui::Icon::Warning);
    return;
  }
  JX_INFO("IDM_EXIT message handler. MAPI message is not active");
  // Quits through the server's own message queue; the pump in RunServer sees the quit and ends
  // Qt's loop.
  qx::winmsg::PostQuitMessage(0);
}

void TTrayShell::ShowBalloon(const std::string& title, const std::string& text, BalloonIcon icon, int timeoutSec,
                             bool boxWithoutService) {
  // lastBalloon keeps the text of the latest balloon.
  lastBalloon = text;
  qx::notify::Balloon b;
  b.title = title;
  b.text = text;
  b.icon = icon == BalloonIcon::Error     ? qx::notify::Icon::Error
           : icon == BalloonIcon::Warning ? qx::notify::Icon::Warning
                                          : qx::notify::Icon::Info;
  b.timeoutSec = timeoutSec;
  b.boxWithoutService = boxWithoutService;
  // The notification service answers later; a refusal shows it the other ways then.
  auto told = [](qx::notify::Shown shown) {
    if (shown == qx::notify::Shown::Notification) JX_INFO("The balloon went to the desktop's notifications");
    else if (shown == qx::notify::Shown::Box) JX_INFO("WM_ZOLOGSERVER_SHOW_WRN message handler");
    else if (shown == qx::notify::Shown::StandardError)
      JX_INFO("No tray and no notification service: the balloon is logged only");
  };
  // With the icon hidden by settings, no tray is passed. The result known now is logged at once,
  // and a later answer from the service is logged through the same told.
  told(qx::notify::ShowBalloon(Settings().hideTrayIcon ? nullptr : tray_.get(), b, told));
}

void TTrayShell::ReAddTrayIcon() {
  if (Settings().hideTrayIcon) {
    tray_->hide();
    return;
  }
  // Calls show only when the icon is not already visible.
  if (!tray_->isVisible()) tray_->show();
}

void TTrayShell::CheckTray() {
  if (!trayGraceOver_) return;
  const bool inTray = qx::windows::IsTrayIconEmbedded(tray_.get());
  // Two checks in a row: a tray host that restarts takes the icon in again within one.
  if (!inTray && QSystemTrayIcon::isSystemTrayAvailable() && trayState_ != TrayState::Unknown && ++trayMisses_ < 2)
    return;
  // For example, from InTray, the first miss makes trayMisses_ 1 and returns, and the second
  // reaches here, turning the state to Missing. With no tray available, or while the state is
  // still Unknown, one miss is enough.
  trayMisses_ = 0;
  // Messages that send the user to Options say how to get there.
  SetOptionsWay(inTray ? ""
                       : (Settings().modes & 2)
                           ? "open \"Journix Log Server\" from the menu, then Menu > Options"
                           : "open \"Journix Log Server\" from the menu, then Menu > About > Advanced Options...");
  // Acts only on a change of state: entering a tray hides the window, and losing it shows the
  // window if wantWindow_ is set.
  const TrayState now = inTray ? TrayState::InTray : TrayState::Missing;
  if (now == trayState_) return;
  trayState_ = now;
  if (inTray) {
    if (window_ && window_->isVisible()) {
      JX_INFO("The icon is in a tray now: the server's window goes");
      window_->hide();
    }
  } else if (wantWindow_) {
    JX_INFO("No tray for the icon: the server shows its own window");
    ShowWindow();
  }
}

void TTrayShell::ShowWindow() {
  // The window is made on first need and kept; closing only hides it.
  if (qx::windows::IsTrayIconEmbedded(tray_.get())) {
    JX_INFO("The icon is in a tray: no window");
    return;
  }
  if (!window_) {
    window_ = std::make_unique<TServerWindow>(this);
    window_->setWindowIcon(ServerIcon());
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}

int RunServer(const std::vector<std::string>& args, const ServerVersion& version) {
  // Without a screen to show windows on, the server runs headless.
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const bool offscreen = qpa && std::string(qpa) == "offscreen";
  const bool x11 = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  const bool display = x11 || std::getenv("WAYLAND_DISPLAY");
  // Shift held at start is read from the X server's key map, windows or not.
  if (x11) SetShiftProbe([] { return qx::input::IsShiftDown(); });
  // Without DISPLAY or WAYLAND_DISPLAY, or with Qt set to offscreen, the core runs without Qt and
  // no tray shell is made.
  if (!display || offscreen) return JournixServerMain(args, version);
  int argc = 1;
  // QApplication keeps argc and argv for its whole life, so the name lives in static, writable
  // storage.
  static char name[] = "journix-server";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // Closing the server window or a dialog must not end the server; only Exit does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("Journix Server");
  InstallServerDialogs();
  std::unique_ptr<TTrayShell> shell;
  // The core calls this loop. The shell is made inside it, exists only while Qt's loop runs, and
  // is destroyed before the loop returns.
  SetMessageLoop([&]() -> int {
    shell = std::make_unique<TTrayShell>(version);
    // The server's own messages (other programs, the collector) come
    // through the plain queue: drain it from Qt's loop.
    QTimer pump;
    int code = 0;
    QObject::connect(&pump, &QTimer::timeout, [&] {
      // Every 20 ms the waiting server messages are handled; once PumpMessages returns false, Qt's
      // loop ends with the quit code.
      if (!qx::winmsg::PumpMessages(0)) {
        pump.stop();
        code = qx::winmsg::RunMessageLoop();  // collects the quit code
        QApplication::exit(code);
      }
    });
    pump.start(20);
    QApplication::exec();
    shell.reset();
    return code;
  });
  const int code = JournixServerMain(args, version);
  // The loop handler is cleared once the core has returned.
  SetMessageLoop({});
  return code;
}

}  // namespace jx::ui
