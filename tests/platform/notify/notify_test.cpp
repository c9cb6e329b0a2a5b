// Balloons without a tray: the desktop's notification service on a private
// session bus takes them; without one they are boxes, a mere notice only a
// line on standard error.
#include "platform/notify/notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <optional>
#include <string>

#include "tests/support/dbus/session_bus.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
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

// How the balloon ends up shown: the answer, or for a balloon handed to the
// service that then refused it, what the caller hears later.
notify::Shown ShownInTheEnd(const notify::Balloon& b) {
  std::optional<notify::Shown> later;
  const notify::Shown now = notify::ShowBalloon(nullptr, b, [&](notify::Shown s) { later = s; });
  if (now != notify::Shown::Notification) return now;
  PumpUntil([&] { return later.has_value(); });
  return later.value_or(notify::Shown::Notification);
}

TEST(Notify, WithoutATrayTheNotificationServiceTakesTheBalloon) {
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
    // A bus of its own: what a service can do is asked once per bus.
    SessionBus bus;
    ASSERT_TRUE(bus.Running());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    NotificationService service(bus.Address(), c.capabilities);
    ASSERT_TRUE(service.Running());
    MessageCapture boxes;
    EXPECT_EQ(notify::ShowBalloon(nullptr, c.balloon), notify::Shown::Notification);
    ASSERT_TRUE(PumpUntil([&] { return !service.Notifications().empty(); }));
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
    EXPECT_EQ(ShownInTheEnd(b), notify::Shown::StandardError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": Timesync server: Unable to connect SNTP server \"pool.ntp.org\"\n"), std::string::npos) << err;
    EXPECT_EQ(boxes.Count(), 0u);
    b.boxWithoutService = true;
    EXPECT_EQ(ShownInTheEnd(b), notify::Shown::Box);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, b.text);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Journix Server");
    EXPECT_EQ(boxes.Boxes()[0].icon, ui::Icon::Error);
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A service that refuses a balloon: it is shown the other ways after all,
// once its answer comes. What the service can do is asked once.
TEST(Notify, ABalloonTheServiceRefusesIsABoxAfterAll) {
  SessionBus bus;
  ASSERT_TRUE(bus.Running());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  NotificationService service(bus.Address(), {"body"}, NotificationService::Behaviour::Refuses);
  ASSERT_TRUE(service.Running());
  MessageCapture boxes;
  notify::Balloon b = TimesyncFailure();
  b.boxWithoutService = true;
  EXPECT_EQ(ShownInTheEnd(b), notify::Shown::Box);
  EXPECT_EQ(ShownInTheEnd(b), notify::Shown::Box);
  ASSERT_EQ(boxes.Count(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].text, b.text);
  EXPECT_EQ(boxes.Boxes()[1].caption, "Journix Server");
  EXPECT_EQ(service.CapabilityQueries(), 1u);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A service that never answers does not hold the caller: each balloon
// returns at once and the caller's events are served meanwhile.
TEST(Notify, AServiceThatNeverAnswersHoldsNothing) {
  SessionBus bus;
  ASSERT_TRUE(bus.Running());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  NotificationService service(bus.Address(), {"body"}, NotificationService::Behaviour::Silent);
  ASSERT_TRUE(service.Running());
  MessageCapture boxes;
  using Clock = std::chrono::steady_clock;
  const auto before = Clock::now();
  std::optional<notify::Shown> later;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(notify::ShowBalloon(nullptr, TimesyncFailure(), [&](notify::Shown s) { later = s; }),
              notify::Shown::Notification);
  // Waiting for the service's answer took 5 s a call.
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
  ASSERT_TRUE(PumpUntil([&] { return service.CapabilityQueries() == 1; }));
  bool served = false;
  QMetaObject::invokeMethod(qApp, [&] { served = true; }, Qt::QueuedConnection);
  const auto posted = Clock::now();
  ASSERT_TRUE(PumpUntil([&] { return served; }));
  EXPECT_LT(Clock::now() - posted, std::chrono::seconds(1));
  EXPECT_FALSE(later.has_value());
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_TRUE(service.Notifications().empty());
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace qx::test
