#include "tests/support/dbus/session_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/process/process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace qx::test {
namespace {

// Asks the child to end and waits up to 10 s; one that ignores SIGTERM is killed and reaped so no
// zombie stays behind. A pid of zero or below means nothing was started.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!process::Wait(pid, 10000)) {
    ::kill(pid, SIGKILL);
    (void)process::Wait(pid, 10000);  // reaps the killed child; its status tells nothing
  }
}

// Undoes the service's escaping: backslash-n and backslash-t become a line break and a tab, and
// any other escaped character stands for itself, so a doubled backslash gives one. A lone
// backslash at the very end is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

}  // namespace

SessionBus::SessionBus() {
  // A socket path must stay short: not below the test's own folder.
  char tmpl[] = "/tmp/qx-bus-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  const std::string socket = dir_ + "/bus", config = dir_ + "/session.conf";
  WriteFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" + socket + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
  const pid_t pid = process::Start({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config});
  if (pid < 0) return;
  struct stat st {};
  // Stops waiting when the socket file appears or the daemon dies. If stat never succeeded, st
  // stays zeroed, so S_ISSOCK fails and the daemon is stopped.
  if (!WaitUntil([&] { return ::stat(socket.c_str(), &st) == 0 || !process::IsAlive(pid); }, 30000) ||
      !S_ISSOCK(st.st_mode)) {
    Stop(pid);
    return;
  }
  pid_ = pid;
  address_ = "unix:path=" + socket;
}

SessionBus::~SessionBus() {
  Stop(pid_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

NotificationService::NotificationService(const std::string& busAddress, const std::vector<std::string>& capabilities,
                                         Behaviour behaviour) {
  // The counter gives each service in the process its own record file, for example notifications-0
  // and then notifications-1.
  static std::atomic<int> count{0};
  record_ = TestPath("notifications-" + std::to_string(count++));
  std::string caps;
  // For example, {"body", "actions"} gives "body,actions". An empty list gives an empty argument,
  // which the service splits, skipping empty parts, into no capabilities.
  for (const auto& c : capabilities) caps += (caps.empty() ? "" : ",") + c;
  const char* mode = behaviour == Behaviour::Silent    ? "silent"
                     : behaviour == Behaviour::Refuses ? "refuses"
                                                       : "answers";
  const pid_t pid = process::Start({QX_NOTIFICATION_SERVICE, busAddress, record_, caps, mode});
  if (pid < 0) return;
  pid_ = pid;
  // The record is made once the name is owned.
  ready_ = WaitUntil([&] { return std::filesystem::exists(record_) || !process::IsAlive(pid); }, 30000) &&
           std::filesystem::exists(record_);
}

NotificationService::~NotificationService() { Stop(pid_); }

std::vector<Notification> NotificationService::Notifications() const {
  std::vector<Notification> out;
  const std::string text = ReadFile(record_);
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) break;  // a line still being written
    const std::string line = text.substr(from, to - from);
    from = to + 1;
    std::vector<std::string> f;
    for (size_t i = 0;;) {
      const size_t tab = line.find('\t', i);
      f.push_back(Unescape(line.substr(i, tab == std::string::npos ? std::string::npos : tab - i)));
      if (tab == std::string::npos) break;
      i = tab + 1;
    }
    // GetCapabilities lines have one field and are skipped here; only lines with all five
    // notification fields count.
    if (f.size() != 5) continue;
    // atoi yields 0 for an empty or non-numeric time-out field.
    out.push_back({f[0], f[1], f[2], f[3], std::atoi(f[4].c_str())});
  }
  return out;
}

size_t NotificationService::CapabilityQueries() const {
  const std::string text = ReadFile(record_);
  size_t n = 0;
  // Counts only matches at the start of a line. Fields are escaped so they hold no line breaks, so
  // each question is one whole line, and a summary containing the same text is not counted.
  for (size_t at = text.find("GetCapabilities\n"); at != std::string::npos; at = text.find("GetCapabilities\n", at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

}  // namespace qx::test
