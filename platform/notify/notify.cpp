#include "platform/notify/notify.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/common/paths.h"
#include "platform/ui/ui.h"

namespace qx::notify {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

std::string SessionBusAddress() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (a && *a) return a;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + socket;
}

// One connection per bus address: the address may change between calls
// (a new desktop session), the connection stays for the next balloon.
QDBusConnection SessionBus(const std::string& address) {
  const QString name = QStringLiteral("qx-notify ") + QString::fromStdString(address);
  QDBusConnection bus(name);
  if (bus.isConnected()) return bus;
  QDBusConnection::disconnectFromBus(name);
  return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

// What a bus's notification service can do, asked once and kept; the
// balloons that come before its answer wait for it.
struct Pending {
  QPointer<QSystemTrayIcon> tray;
  Balloon balloon;
  std::function<void(Shown)> later;
};
struct Service {
  bool known = false;   // the capabilities came
  bool markup = false;  // it reads markup in the body
  bool asking = false;
  std::vector<Pending> waiting;
};
std::map<std::string, Service>& Services() {
  static std::map<std::string, Service> services;
  return services;
}

bool InTray(QSystemTrayIcon* tray) {
  return tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void ShowInTray(QSystemTrayIcon* tray, const Balloon& b) {
  const auto icon = b.icon == Icon::Error     ? QSystemTrayIcon::Critical
                    : b.icon == Icon::Warning ? QSystemTrayIcon::Warning
                                              : QSystemTrayIcon::Information;
  tray->showMessage(QString::fromStdString(b.title.substr(0, 63)), QString::fromStdString(b.text.substr(0, 255)), icon,
                    b.timeoutSec * 1000);
}

// Where the service is not or refused: a box, or for a notice a line.
Shown ShowWithoutService(const Balloon& b) {
  if (!b.boxWithoutService) {
    std::fprintf(stderr, "%s: %s\n", paths::ProgramFileName().c_str(), b.text.c_str());
    return Shown::StandardError;
  }
  ui::MessageBox(b.text, b.title,
                 b.icon == Icon::Error     ? ui::Icon::Error
                 : b.icon == Icon::Warning ? ui::Icon::Warning
                                           : ui::Icon::Information);
  return Shown::Box;
}

// The service answered with an error (no such service, refused): the
// balloon is shown the other ways. An answer that never came (the call's
// time-out) is no error of the service's: the balloon may well be shown.
bool Refused(const QDBusMessage& answer) {
  if (answer.type() != QDBusMessage::ErrorMessage) return false;
  const QDBusError::ErrorType e = QDBusError(answer).type();
  return e != QDBusError::NoReply && e != QDBusError::Timeout && e != QDBusError::TimedOut;
}

void FallBack(Pending& p) {
  Shown shown;
  if (InTray(p.tray)) {
    ShowInTray(p.tray, p.balloon);
    shown = Shown::Tray;
  } else {
    shown = ShowWithoutService(p.balloon);
  }
  if (p.later) p.later(shown);
}

// Calls the service and hands its answer to `answered` on this thread.
void Call(const QDBusConnection& bus, const QDBusMessage& call, std::function<void(const QDBusMessage&)> answered) {
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [answered = std::move(answered)](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     answered(w->reply());
                   });
}

void SendNotification(const QDBusConnection& bus, bool markup, Pending p) {
  const Balloon& b = p.balloon;
  QString body = QString::fromStdString(b.text);
  // A service that reads markup would take "<" in a path for a tag.
  if (markup) body = body.toHtmlEscaped();
  const QString icon = b.icon == Icon::Error     ? QStringLiteral("dialog-error")
                       : b.icon == Icon::Warning ? QStringLiteral("dialog-warning")
                                                 : QStringLiteral("dialog-information");
  const QString title = QString::fromStdString(b.title);
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));  // normal: it goes away by itself
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  call << title << uint(0) << icon << title << body << QStringList() << hints << b.timeoutSec * 1000;
  Call(bus, call, [p = std::move(p)](const QDBusMessage& answer) mutable {
    if (Refused(answer)) FallBack(p);
  });
}

}  // namespace

Shown ShowBalloon(QSystemTrayIcon* tray, const Balloon& b, std::function<void(Shown)> later) {
  if (InTray(tray)) {
    ShowInTray(tray, b);
    return Shown::Tray;
  }
  const std::string address = SessionBusAddress();
  QDBusConnection bus = address.empty() ? QDBusConnection(QString()) : SessionBus(address);
  if (!bus.isConnected()) return ShowWithoutService(b);
  Service& service = Services()[address];
  Pending p{tray, b, std::move(later)};
  if (service.known) {
    SendNotification(bus, service.markup, std::move(p));
    return Shown::Notification;
  }
  service.waiting.push_back(std::move(p));
  if (service.asking) return Shown::Notification;
  service.asking = true;
  // Also starts a service the bus activates on demand.
  Call(bus, QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities"),
       [address](const QDBusMessage& answer) {
         Service& s = Services()[address];
         s.asking = false;
         std::vector<Pending> waiting = std::move(s.waiting);
         s.waiting.clear();
         if (answer.type() != QDBusMessage::ReplyMessage) {
           if (Refused(answer))
             for (Pending& w : waiting) FallBack(w);
           return;
         }
         s.known = true;
         s.markup = !answer.arguments().isEmpty() &&
                    answer.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
         const QDBusConnection bus = SessionBus(address);
         for (Pending& w : waiting) SendNotification(bus, s.markup, std::move(w));
       });
  return Shown::Notification;
}

}  // namespace qx::notify
