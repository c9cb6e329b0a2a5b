// Event-log reports, checked through a real rsyslog listening on a socket
// of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "diagnostics/event_log.h"
#include "diagnostics/journix_client.h"
#include "platform/common/paths.h"
#include "platform/process/process.h"
#include "tests/support/test_env.h"

using namespace journix;

namespace {

class Rsyslog {
 public:
  bool Start() {
    const std::string d = qx::test::TestDir();
    log_ = d + "/messages.log";
    sock_ = d + "/log.sock";
    const std::string conf = d + "/rsyslog.conf";
    qx::test::WriteFile(conf,
                        "global(workDirectory=\"" + d + "\")\n"
                        "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                        "input(type=\"imuxsock\" Socket=\"" + sock_ + "\" CreatePath=\"on\" UseSpecialParser=\"off\")\n"
                        "template(name=\"t\" type=\"string\" string=\"%syslogfacility-text%.%syslogseverity-text% %syslogtag%%msg%\\n\")\n"
                        "*.* action(type=\"omfile\" file=\"" + log_ + "\" template=\"t\")\n");
    pid_ = qx::process::Start({"rsyslogd", "-n", "-f", conf, "-i", d + "/rsyslogd.pid"});
    if (pid_ <= 0) return false;
    for (int i = 0; i < 500; ++i) {
      struct stat st {};
      if (stat(sock_.c_str(), &st) == 0) {
        setenv("QX_SYSLOG_SOCKET", sock_.c_str(), 1);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ~Rsyslog() {
    unsetenv("QX_SYSLOG_SOCKET");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      (void)qx::process::Wait(pid_, 5000);  // reaps it; the test is over
    }
  }
  // The lines written so far, once there are at least `n` and `done` says
  // the awaited line has arrived (or about 5 s have passed).
  std::vector<std::string> Lines(size_t n, const std::function<bool(const std::vector<std::string>&)>& done = {}) {
    std::vector<std::string> out;
    for (int i = 0; i < 500; ++i) {
      out.clear();
      std::string all = qx::test::ReadFile(log_);
      size_t pos = 0, nl;
      while ((nl = all.find('\n', pos)) != std::string::npos) {
        out.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
      }
      if (out.size() >= n && (!done || done(out))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

 private:
  std::string log_, sock_;
  pid_t pid_ = -1;
};

TEST(EventLog, ReportsReachSyslog) {
  if (!qx::test::HaveProgram("rsyslogd")) GTEST_SKIP() << "rsyslogd not installed";
  Rsyslog rs;
  ASSERT_TRUE(rs.Start());
  const std::string me = qx::paths::ProgramPath();
  const std::string pid = std::to_string(getpid());
  errno = 0;
  ReportToEventLog("ZoJournixClient", "Failed creating server run mutex", kEventError);
  errno = ENOENT;
  ReportToEventLog("ZoJournixBase", "Failed creating file-mapping", kEventError);
  EXPECT_EQ(errno, ENOENT) << "the caller's error is kept";
  ReportToEventLog("ZoJournixClient", "Initialising CZoJournixClient", kEventInformation);
  // Each line of the message table's form is a message of its own, led by
  // the event id; the blank line that ends event 3 is not sent.
  const std::vector<std::string> want = {
      "user.err ZoJournixClient[" + pid + "]: [event 2] Message: Failed creating server run mutex.",
      "user.err ZoJournixClient[" + pid + "]: [event 2] Module: " + me + ".",
      "user.err ZoJournixBase[" + pid + "]: [event 3] Journix: Failed creating file-mapping.",
      "user.err ZoJournixBase[" + pid + "]: [event 3] Module: " + me + ".",
      "user.err ZoJournixBase[" + pid + "]: [event 3] Error message: No such file or directory.",
      "user.info ZoJournixClient[" + pid + "]: [event 2] Message: Initialising CZoJournixClient.",
      "user.info ZoJournixClient[" + pid + "]: [event 2] Module: " + me + ".",
  };
  EXPECT_EQ(rs.Lines(want.size()), want);
}

// The text each event carries, as the server's message table renders it.
TEST(EventLog, MessageTableForms) {
  EventMessage e = FormatEvent("Failed creating server run mutex", "/opt/q/quellix-player", 0, kEventError);
  EXPECT_EQ(e.id, 2);
  EXPECT_EQ(e.text, "Message: Failed creating server run mutex.\r\nModule: /opt/q/quellix-player.\r\n");
  e = FormatEvent("Failed creating file-mapping", "/opt/q/quellix-player", EACCES, kEventError);
  EXPECT_EQ(e.id, 3);
  EXPECT_EQ(e.text,
            "Journix: Failed creating file-mapping.\r\nModule: /opt/q/quellix-player.\r\n"
            "Error message: Permission denied.\r\n\r\n");
  e = FormatEvent("Initialising CZoJournixClient", "/opt/q/quellix-player", EACCES, kEventInformation);
  EXPECT_EQ(e.id, 2) << "an information carries no error text";
  e = FormatEvent(nullptr, "", 0, kEventError);
  EXPECT_EQ(e.text, "Message: .\r\nModule: .\r\n");
}

TEST(EventLog, ClientFailuresAreReported) {
  if (!qx::test::HaveProgram("rsyslogd")) GTEST_SKIP() << "rsyslogd not installed";
  Rsyslog rs;
  ASSERT_TRUE(rs.Start());
  // A runtime folder that cannot be one: the channel's objects cannot be made.
  const std::string blocked = qx::test::TestPath("not-a-folder");
  qx::test::WriteFile(blocked, "");
  setenv("QX_RUNTIME_DIR", blocked.c_str(), 1);
  CZoJournixClient c("/opt/q/quellix-player");
  EXPECT_FALSE(c.IsOpen());
  auto isReport = [](const std::string& l) {
    return l.find("user.err ZoJournixBase[") == 0 && l.find("Failed creating registration mutex") != std::string::npos;
  };
  // Other failures may be reported first; wait for the one this test is about.
  auto lines = rs.Lines(2, [&](const std::vector<std::string>& ls) {
    for (auto& l : ls)
      if (isReport(l)) return true;
    return false;
  });
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("user.info ZoJournixClient["), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Initialising CZoJournixClient"), std::string::npos);
  bool reported = false;
  for (auto& l : lines) reported |= isReport(l);
  EXPECT_TRUE(reported) << lines.back();
}

}  // namespace
