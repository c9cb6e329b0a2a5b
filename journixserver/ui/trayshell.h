#pragma once
// The server's tray shell: the tray icon with its menu, single and double
// clicks, the commands that open the server's windows (one of each at a
// time), balloons, and the About boxes.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "journixserver/core.h"
#include "journixserver/hooks.h"

class QAction;
class QLineEdit;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;

namespace qx::input {
class HotKey;
}

namespace jx::ui {

// "New session description": the text of a described session.
class TDescriptionDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TDescriptionDlg(QWidget* owner = nullptr);
  QLineEdit* text;
};

class TServerWindow;

class TTrayShell : public QObject {
  Q_OBJECT
 public:
  explicit TTrayShell(const ServerVersion& version, QObject* parent = nullptr);
  ~TTrayShell() override;

  QSystemTrayIcon* Tray() const { return tray_.get(); }
  QMenu* Menu() const { return menu_.get(); }
  // Rebuilds the tray menu; `shift` = SHIFT held at the right click.
  void BuildTrayMenu(bool shift);
  QAction* Action(const char* name) const;

  // Tray icon mouse events.
  void OnLeftButtonDown();
  void OnDoubleClick();
  void OnRightButtonUp(bool shift);
  void OnDoubleClickTimer();

  // Commands.
  void OnAbout();
  void OnAboutLogServer();
  void OnSessions();
  void OnOptions();
  void OnReport();
  void OnRun();
  void OnExit();

  // Shows a balloon: in the tray, else through the desktop's
  // notifications, else as a box (a notice only in the logs).
  void ShowBalloon(const std::string& title, const std::string& text, BalloonIcon icon, int timeoutSec,
                   bool boxWithoutService = true);
  void ReAddTrayIcon();
  // Where no tray holds the icon, the server's own window stands for it:
  // shown at a start by the user and when the tray goes away, gone when a
  // tray takes the icon. ShowWindow shows it whenever no tray holds the icon.
  void CheckTray();
  void ShowWindow();
  TServerWindow* Window() const { return window_.get(); }
  // Grabs the new-session hot key of the settings; false when another
  // program holds it.
  [[nodiscard]] bool RegisterSessionHotKey();
  void UnregisterSessionHotKey();
  // Whether a hot key could be registered (registered and released again).
  static bool CanRegisterHotKey(uint32_t hotKey);
  // The new-session hot key was pressed.
  void OnHotKey();
  bool hiddenOptions = false;  // SHIFT at the last right click
  std::string lastBalloon;     // text of the last balloon shown

 private:
  ServerVersion version_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
  QTimer doubleClick_, reAdd_, trayCheck_;
  std::unique_ptr<TServerWindow> window_;
  enum class TrayState { Unknown, InTray, Missing } trayState_ = TrayState::Unknown;
  int trayMisses_ = 0;
  bool trayGraceOver_ = false;
  bool wantWindow_ = false;  // started by the user, or asked for the window since
  std::unique_ptr<qx::input::HotKey> hotKey_;
  QSocketNotifier* hotKeyNotifier_ = nullptr;
  bool descriptionOpen_ = false;
  bool aboutOpen_ = false, aboutLogServerOpen_ = false, sessionsOpen_ = false, optionsOpen_ = false,
       reportOpen_ = false, runOpen_ = false;
};

// Message boxes and file dialogs as Qt windows (top-most).
void InstallServerDialogs();
// Waiting work asked for on the main thread runs off it while the windows
// answer (part of InstallServerDialogs).
void InstallWaitingWorkRunner();
// Runs the server with its windows when a display is there, else headless.
[[nodiscard]] int RunServer(const std::vector<std::string>& args, const ServerVersion& version);

}  // namespace jx::ui
