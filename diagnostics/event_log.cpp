/*
 * Builds an event's text from the message, the program path and, for errors, the system's text for
 * the saved error number. It then splits that text at CRLF into lines, each tagged with the event
 * id, and sends them to syslog, or as datagrams to the socket named by QX_SYSLOG_SOCKET.
 * ReportToEventLog is the entry point: it saves errno before anything else, does nothing inside
 * the crash handler, and puts errno back at the end so its caller still sees the same value.
 */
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

std::mutex g_syslogMu;  // openlog's ident is process-wide; an event's lines go together

// Sends one datagram in the form syslog(3) uses, to a socket named by
// QX_SYSLOG_SOCKET (tests and private log daemons).
void SendToSocket(const char* path, const char* ident, int priority, const std::string& text) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path with no room for the closing null in sun_path is dropped, not cut short.
  if (std::strlen(path) >= sizeof addr.sun_path) return;
  std::strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  char stamp[32];
  // A local timestamp without the year, as in a syslog header.
  strftime(stamp, sizeof stamp, "%h %e %T", &lt);
  std::string msg = "<" + std::to_string(priority) + ">" + stamp + " " + ident + "[" +
                    std::to_string(getpid()) + "]: " + text;
  // One datagram per line with nothing read back, and a failed send is ignored.
  sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

}  // namespace

EventMessage FormatEvent(const char* message, const std::string& module, int errorCode, int eventType) {
  const std::string m = message ? message : "";
  // Information events, or error number 0, get id 2 and no system text; the rest get id 3.
  if (eventType != kEventInformation && errorCode != 0) {
    char buf[256];
    const char* sys = strerror_r(errorCode, buf, sizeof buf);
    return {3, "Journix: " + m + ".\r\nModule: " + module + ".\r\nError message: " + sys + ".\r\n\r\n"};
  }
  return {2, "Message: " + m + ".\r\nModule: " + module + ".\r\n"};
}

std::vector<std::string> SyslogLines(const EventMessage& event) {
  const std::string lead = "[event " + std::to_string(event.id) + "] ";
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < event.text.size()) {
    // "A.\r\nB.\r\n\r\n" becomes "[event 3] A." and "[event 3] B."; the empty piece between two
    // CRLFs is skipped.
    size_t end = event.text.find("\r\n", pos);
    if (end == std::string::npos) end = event.text.size();
    if (end > pos) out.push_back(lead + event.text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

void ReportToEventLog(const char* source, const char* message, int eventType) {
  // errno is saved before any call here can change it.
  const int lastError = eventType == kEventInformation ? 0 : errno;
  if (InCrashHandler()) return;  // nothing here is async-signal-safe
  const std::string module = qx::paths::ProgramPath().substr(0, 260);
  const auto lines = SyslogLines(FormatEvent(message, module, lastError, eventType));
  // Information events go out at LOG_INFO, every other type at LOG_ERR.
  const int priority = LOG_USER | (eventType == kEventInformation ? LOG_INFO : LOG_ERR);
  const char* sock = std::getenv("QX_SYSLOG_SOCKET");
  {
    // One event's lines stay together among this process's reports.
    std::lock_guard<std::mutex> lock(g_syslogMu);
    if (sock && *sock) {
      for (const auto& l : lines) SendToSocket(sock, source, priority, l);
    } else {
      // openlog and closelog around each event, under the mutex, because the ident is shared by
      // the whole process.
      openlog(source, LOG_PID, LOG_USER);
      for (const auto& l : lines) syslog(priority, "%s", l.c_str());
      closelog();
    }
  }
  errno = lastError;
}

}  // namespace journix
