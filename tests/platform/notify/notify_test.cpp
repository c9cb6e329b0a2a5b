// Balloons without a tray: the desktop's notification service on a private
// session bus takes them; without one they are boxes, a mere notice only a
// line on standard error.
#include "platform/notify/notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/dbus/session_bus.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

// libdbus keeps a buffer of each connection's first query for the life of
// the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace qx::test {
namespace {

notify::Balloon TimesyncFailure() {
  notify::Balloon b;
  b.title = "Journix Server";
  b.text = "Timesync server: Unable to connect SNTP server \"pool.ntp.org\"";
  b.icon = notify::Icon::Error;
  b.timeoutSec = 30;
  b.boxWithoutService = false;
  return b;
}

TEST(Notify, WithoutATrayTheNotificationServiceTakesTheBalloon) {
  SessionBus bus;
  ASSERT_TRUE(bus.Running());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  struct Case {
    std::vector<std::string> capabilities;
    notify::Balloon balloon;
    const char* icon;
    std::string body;  // as the service gets it
  } cases[] = {
      {{"body"}, TimesyncFailure(), "dialog-error", "Timesync server: Unable to connect SNTP server \"pool.ntp.org\""},
      // A service that reads markup gets the text as text.
      {{"body", "body-markup", "actions"},
       {"Journix Server", "Cannot write <session> & stop\nlogging", notify::Icon::Warning, 10, true},
       "dialog-warning",
       "Cannot write &lt;session&gt; &amp; stop\nlogging"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NotificationService service(bus.Address(), c.capabilities);
    ASSERT_TRUE(service.Running());
    MessageCapture boxes;
    EXPECT_EQ(notify::ShowBalloon(nullptr, c.balloon), notify::Shown::Notification);
    const auto got = service.Notifications();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app, "Journix Server");
    EXPECT_EQ(got[0].summary, "Journix Server");
    EXPECT_EQ(got[0].body, c.body);
    EXPECT_EQ(got[0].icon, c.icon);
    EXPECT_EQ(got[0].timeoutMs, c.balloon.timeoutSec * 1000);
    EXPECT_EQ(boxes.Count(), 0u);
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// No service on the bus, or no bus at all: a box as before; a notice that
// asks nothing of the user is never a box, only a line on standard error.
TEST(Notify, WithoutANotificationServiceABoxOrForANoticeALine) {
  SessionBus bus;
  ASSERT_TRUE(bus.Running());
  for (const std::string& address : {bus.Address(), std::string()}) {
    SCOPED_TRACE(address.empty() ? "no bus" : "a bus without the service");
    if (address.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    notify::Balloon b = TimesyncFailure();
    MessageCapture boxes;
    testing::internal::CaptureStderr();
    EXPECT_EQ(notify::ShowBalloon(nullptr, b), notify::Shown::StandardError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": Timesync server: Unable to connect SNTP server \"pool.ntp.org\"\n"), std::string::npos) << err;
    EXPECT_EQ(boxes.Count(), 0u);
    b.boxWithoutService = true;
    EXPECT_EQ(notify::ShowBalloon(nullptr, b), notify::Shown::Box);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, b.text);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Journix Server");
    EXPECT_EQ(boxes.Boxes()[0].icon, ui::Icon::Error);
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace qx::test
