#include "platform/notify/notify.h"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>

#include "platform/common/paths.h"
#include "platform/ui/ui.h"

namespace qx::notify {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// A service that does not answer holds the program's window this long.
constexpr int kCallTimeoutMs = 5000;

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

}  // namespace

bool Notify(const Balloon& b) {
  const std::string address = SessionBusAddress();
  if (address.empty()) return false;
  QDBusConnection bus = SessionBus(address);
  if (!bus.isConnected()) return false;
  // Also starts a service the bus activates on demand.
  const QDBusMessage caps = bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities"),
                                     QDBus::Block, kCallTimeoutMs);
  if (caps.type() != QDBusMessage::ReplyMessage) return false;
  const bool markup = !caps.arguments().isEmpty() &&
                      caps.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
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
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

Shown ShowBalloon(QSystemTrayIcon* tray, const Balloon& b) {
  if (tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
    const auto icon = b.icon == Icon::Error     ? QSystemTrayIcon::Critical
                      : b.icon == Icon::Warning ? QSystemTrayIcon::Warning
                                                : QSystemTrayIcon::Information;
    tray->showMessage(QString::fromStdString(b.title.substr(0, 63)), QString::fromStdString(b.text.substr(0, 255)),
                      icon, b.timeoutSec * 1000);
    return Shown::Tray;
  }
  if (Notify(b)) return Shown::Notification;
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

}  // namespace qx::notify
