#pragma once
// Balloons, the one way every program shows them: in the tray when its
// icon sits in one; without a tray through the desktop's notification
// service (freedesktop notifications on the session bus); where neither
// is there, as a message box, or for a mere notice only as a line on
// standard error. Main thread only; the service's answers come through its
// event loop.
#include <functional>
#include <string>

class QSystemTrayIcon;

namespace qx::notify {

enum class Icon { Info, Warning, Error };

struct Balloon {
  std::string title;  // UTF-8
  std::string text;   // UTF-8, plain text
  Icon icon = Icon::Info;
  int timeoutSec = 30;
  // False for a notice that asks nothing of the user and that the user can
  // do nothing about: it never stops the user with a box.
  bool boxWithoutService = true;
};

enum class Shown { Tray, Notification, Box, StandardError };

// `tray`: the program's tray icon, null when it has none or hides it.
// Notification: handed to the notification service, without waiting for
// its answer (the session bus is the one DBUS_SESSION_BUS_ADDRESS names,
// else the socket "bus" in XDG_RUNTIME_DIR; none is started). When the
// service answers with an error, the balloon goes the other ways after
// all (the tray when it is there by then) and `later` hears which; a
// service that never answers changes nothing.
Shown ShowBalloon(QSystemTrayIcon* tray, const Balloon& balloon, std::function<void(Shown)> later = {});

}  // namespace qx::notify
