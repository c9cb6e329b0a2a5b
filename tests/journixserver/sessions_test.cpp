// The session list: LIVE marks and the files a report takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "diagnostics/journix_layout.h"
#include "journixserver/core.h"
#include "journixserver/sessions.h"
#include "journixserver/settings.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/test_env.h"

using namespace jxtest;
namespace fs = std::filesystem;

namespace {

// A session file as the collector writes it, made here apart from it.
std::string SessionText(const std::string& app, const std::string& dir, const std::string& start, size_t pad = 0,
                        const std::string& tname = "") {
  return "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000001\" errs=\"0000000000\" />\r\n<header app=\"" + app +
         "\" dir=\"" + dir + "\" id=\"0x00000001\" start=\"" + start + "\" desc=\"\" tname=\"" + tname +
         "\" mname=\"\" pname=\"\" />\r\n<msg th=\"0x00000001\" md=\"0x00000000\" ty=\"info\" ti=\"0:00:00.000000000\">" +
         std::string(pad, 'p') + "</msg>\r\n</logsession>\r\n";
}

std::string Day(int daysAgo, const char* time) {
  time_t t = ::time(nullptr) - daysAgo * 86400;
  tm lt{};
  localtime_r(&t, &lt);
  char b[64];
  std::snprintf(b, sizeof b, "%02d.%02d.%04d %s", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900, time);
  return b;
}

TEST(Sessions, LiveMarksFollowTheSessionName) {
  SetUserDword("Enable Timesync", 0);
  jx::InitCoreRegistryKeys(nullptr);
  ASSERT_TRUE(jx::InitServerCore({1, 0, 0, 0}, nullptr, nullptr, false));
  SlotWriter w;
  ASSERT_TRUE(w.Claim(0, "Editor.exe"));
  ASSERT_TRUE(w.Text(journix::kInfo, "hello"));
  jx::ProcessJournixMessages();
  const std::string dir = SessionDir() + "Editor/";
  const std::string text = SessionText("Editor.exe", "/opt/app", Day(0, "10:00:00.000000"));
  qx::test::WriteFile(dir + "Session10.txt", text);      // an older run: not this session
  qx::test::WriteFile(dir + "Session_Worker.txt", text);  // a thread file of this one
  jx::SessionDesc d;
  ASSERT_TRUE(jx::GetFileDesc(dir + "Session.txt", d));
  EXPECT_TRUE(d.live);
  EXPECT_EQ(d.msgs, 1u);
  EXPECT_NE(jx::GetSessionListText(d).find("(1 message(s), LIVE)"), std::string::npos) << jx::GetSessionListText(d);
  ASSERT_TRUE(jx::GetFileDesc(dir + "Session_Worker.txt", d));
  EXPECT_TRUE(d.live);
  ASSERT_TRUE(jx::GetFileDesc(dir + "Session10.txt", d));
  EXPECT_FALSE(d.live);
  EXPECT_EQ(jx::GetSessionListText(d), "Editor.exe " + Day(0, "10:00:00.000000") + " (1 message(s))");
  // The client ends: nothing is LIVE any more.
  ASSERT_TRUE(w.Close());
  jx::ProcessJournixMessages();
  ASSERT_TRUE(jx::GetFileDesc(dir + "Session.txt", d));
  EXPECT_FALSE(d.live);
  jx::ShutdownServerCore();
}

TEST(Sessions, ReportSelection) {
  jx::InitCoreRegistryKeys(nullptr);
  const std::string dir = SessionDir();
  fs::create_directories(dir + "Rep");
  fs::create_directories(dir + "Other");
  // Oldest first: the list orders by creation.
  qx::test::WriteFile(dir + "Rep/Session.txt", SessionText("Rep.exe", "/opt", Day(1, "09:00:00.000000")));
  qx::test::WriteFile(dir + "Other/Session.txt", SessionText("Other.exe", "/opt", Day(0, "09:30:00.000000")));
  qx::test::WriteFile(dir + "Rep/Session1_T2.txt", SessionText("Rep.exe", "/opt", Day(0, "10:00:05.500000"), 0, "T2"));
  qx::test::WriteFile(dir + "Rep/Session1_Main.txt", SessionText("Rep.exe", "/opt", Day(0, "10:00:05.000000"), 0, "Main"));
  qx::test::WriteFile(dir + "Rep/other-folder.txt", SessionText("Rep.exe", "/elsewhere", Day(0, "11:00:00.000000")));
  struct Case {
    uint32_t report, limitMB;
    std::vector<std::string> want;
  } cases[] = {
      {1, 0, {"Rep/Session1_Main.txt", "Rep/Session1_T2.txt", "Rep/Session.txt"}},
      {2, 0, {"Rep/Session1_Main.txt", "Rep/Session1_T2.txt"}},
      {3, 0, {"Rep/Session1_Main.txt", "Rep/Session1_T2.txt"}},
  };
  for (const auto& c : cases) {
    jx::Settings().report = c.report;
    jx::Settings().limitReportBySize = c.limitMB;
    std::vector<std::string> want;
    for (const auto& f : c.want) want.push_back(dir + f);
    // Files made within one clock tick may share their creation time, so
    // only what is taken is compared, not its order.
    auto got = jx::GetSessionFiles(dir, "Rep.exe", "/opt", 0, false);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.report;
  }
  // A first file over the size limit: nothing is taken for the group.
  qx::test::WriteFile(dir + "Rep/Session2.txt", SessionText("Rep.exe", "/opt", Day(0, "12:00:00.000000"), 2 * 1048576));
  jx::Settings().report = 1;
  jx::Settings().limitReportBySize = 1;
  EXPECT_TRUE(jx::GetSessionFiles(dir, "Rep.exe", "/opt", 0, false).empty());
}

}  // namespace
