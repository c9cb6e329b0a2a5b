#include "diagnostics/event_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diagnostics/crash_state.h"
#include "platform/common/paths.h"

namespace journix {
namespace {

std::mutex g_syslogMu;  // openlog's ident is process-wide

// Sends one datagram in the form syslog(3) uses, to a socket named by
// QX_SYSLOG_SOCKET (tests and private log daemons).
void SendToSocket(const char* path, const char* ident, int priority, const std::string& text) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) return;
  std::strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%h %e %T", &lt);
  std::string msg = "<" + std::to_string(priority) + ">" + stamp + " " + ident + "[" +
                    std::to_string(getpid()) + "]: " + text;
  sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

}  // namespace

std::string EventText(const char* message, const std::string& module, int errorCode, int eventType) {
  std::string m = message ? message : "";
  if (eventType != kEventInformation && errorCode != 0) {
    char buf[256];
    const char* sys = strerror_r(errorCode, buf, sizeof buf);
    return "Journix: " + m + ". Module: " + module + ". Error message: " + sys + ".";
  }
  return "Message: " + m + ". Module: " + module + ".";
}

void ReportToEventLog(const char* source, const char* message, int eventType) {
  const int lastError = eventType == kEventInformation ? 0 : errno;
  if (InCrashHandler()) return;  // nothing here is async-signal-safe
  std::string module = qx::paths::ProgramPath().substr(0, 260);
  std::string text = EventText(message, module, lastError, eventType);
  const int priority = LOG_USER | (eventType == kEventInformation ? LOG_INFO : LOG_ERR);
  const char* sock = std::getenv("QX_SYSLOG_SOCKET");
  if (sock && *sock) {
    SendToSocket(sock, source, priority, text);
  } else {
    std::lock_guard<std::mutex> lock(g_syslogMu);
    openlog(source, LOG_PID, LOG_USER);
    syslog(priority, "%s", text.c_str());
    closelog();
  }
  errno = lastError;
}

}  // namespace journix
