// End to end: real client processes log while journix-server -x collects.
#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>

#include "tests/journixserver/server_fixture.h"
#include "diagnostics/journix_layout.h"
#include "tests/support/test_env.h"

using namespace jxtest;
using qx::test::ReadFile;

namespace {

// The rfind(prefix, 0) == 0 test can only match at position 0, so this counts the lines that begin
// with prefix.
int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Checks what every session file must hold; returns its lines.
std::vector<std::string> CheckSessionFile(const std::string& path) {
  const std::string bytes = ReadFile(path);
  // 15 is the length of "</logsession>\r\n", so the file must be at least that long before its
  // tail is compared below.
  EXPECT_GE(bytes.size(), 15u) << path;
  EXPECT_EQ(bytes.substr(bytes.size() - 15), "</logsession>\r\n") << path;
  bool crlf = false;
  // The flag that CrLfLines fills in must come back true for every session file the collector
  // writes.
  auto lines = CrLfLines(bytes, &crlf);
  EXPECT_TRUE(crlf) << path;
  EXPECT_EQ(lines.front().rfind("<logsession ver=\"1.0.0.0\">", 0), 0u) << lines.front();
  // The size line counts the msg, netmsg and reg lines, and the errors.
  const int msgs = Count(lines, "<msg ") + Count(lines, "<netmsg ");
  // Only <msg> lines whose ty attribute is "error" count as errors; <netmsg> lines add to msgs but
  // never to errs.
  int errs = 0;
  for (const auto& l : lines)
    if (l.rfind("<msg ", 0) == 0 && Attr(l, "ty") == "error") ++errs;
  char size[80];
  // %010d pads each count to ten digits, so 58 messages become "0000000058"; the line must match
  // the second line of the file exactly.
  std::snprintf(size, sizeof size, "<size msgs=\"%010d\" errs=\"%010d\" />", msgs, errs);
  EXPECT_EQ(lines[1], size) << path;
  for (const auto& l : lines)
    if (l.rfind("<netmsg ", 0) == 0) { EXPECT_EQ(l.substr(l.size() - 6), "</msg>") << l; }
  // Whatever our reader calls well-formed, a real XML parser must accept.
  if (Count(lines, "<netmsg ") == 0) {
    std::string out;
    // The path is wrapped in single quotes because RunCapture hands the whole string to a command
    // line.
    EXPECT_EQ(qx::test::RunCapture("xmllint --noout '" + path + "'", &out), 0) << out;
  }
  return lines;
}

TEST(ServerEndToEnd, TwoClientsOneServerCollects) {
  // Time sync is off for the run, and the Worker client writes one session per thread, which gives
  // the Session_MainThread and Session_T2 files checked below.
  SetUserDword("Enable Timesync", 0);
  SetClientDword("Worker", "Session Per Thread", 1);
  // The channel lives while a process holds it: the clients may be done
  // before the server has opened it.
  SlotWriter holder;
  // The holder keeps the channel alive even if every client finishes before the server opens it.
  ASSERT_TRUE(holder.Hold());
  const pid_t editor = StartClient("Editor", {"levels", "lines", "50", "attrs", "registry", "func", "10000", "0x1234",
                                               "App.Paint", "func", "3", "0x99", "System.Refused"});
  const pid_t worker = StartClient("Worker", {"lines", "5", "thread", "T2", "7", "exception"});
  const pid_t dotted = StartClient("a.b.exe", {"lines", "1"});
  ASSERT_GT(editor, 0);
  ASSERT_GT(worker, 0);
  // The 3 matches the three clients started above.
  ASSERT_TRUE(WaitReady(3));
  const pid_t server = StartServer({"-x"});
  ASSERT_GT(server, 0);
  Go();
  for (pid_t c : {editor, worker, dotted}) EXPECT_EQ(WaitExit(c, 60000), std::optional<int>(0));
  // If the server has not exited within 60 s, Stop ends it so it does not outlive the test; code
  // stays empty and the expectation below fails.
  const auto code = WaitExit(server, 60000);
  if (!code) Stop(server);
  EXPECT_EQ(code, std::optional<int>(0));

  const std::string dir = SessionDir();
  // The last extension is dropped from the client name: "a.b.exe" gives the directory "a.b".
  EXPECT_EQ(FilesBelow(dir), (std::vector<std::string>{"Editor/Session.txt", "Worker/Session_MainThread.txt",
                                                        "Worker/Session_T2.txt", "a.b/Session.txt"}));

  auto ed = CheckSessionFile(dir + "Editor/Session.txt");
  EXPECT_EQ(Count(ed, "<funct "), 1);
  EXPECT_EQ(Count(ed, "<netmsg "), 20000);
  // Fifty-eight plain messages, kept as four groups (4, 50, 3 and 1); only one <funct> line is
  // expected even though two func commands were given.
  EXPECT_EQ(Count(ed, "<msg "), 4 + 50 + 3 + 1);
  const auto header = *std::find_if(ed.begin(), ed.end(), [](const std::string& l) { return l.rfind("<header ", 0) == 0; });
  EXPECT_EQ(Attr(header, "app"), "Editor");
  EXPECT_EQ(Attr(header, "dir"), qx::test::TestPath("bin"));
  EXPECT_NE(std::find(ed.begin(), ed.end(), "<funct id=\"0x00001234\" name=\"App.Paint\" />"), ed.end());
  auto entities = std::find_if(ed.begin(), ed.end(), [](const std::string& l) { return l.find("five") != std::string::npos; });
  ASSERT_NE(entities, ed.end());
  // Markup characters and both quote kinds in the message text must be written as entities.
  EXPECT_NE(entities->find(">five &lt;entities&gt; &amp; &apos;quotes&apos; &quot;here&quot;</msg>"), std::string::npos);
  auto reg = std::find_if(ed.begin(), ed.end(), [](const std::string& l) { return l.find("ty=\"reg\"") != std::string::npos; });
  ASSERT_NE(reg, ed.end());
  // The registry line shows the key, the value type and a doubled backslash before the value 42.
  EXPECT_NE(reg->find(">HKEY_CURRENT_USER\\Software\\Corvane\\Count (REG_DWORD) \\\\ 42</msg>"), std::string::npos);
  EXPECT_NE(std::find_if(ed.begin(), ed.end(), [](const std::string& l) {
              return l.rfind("<process id=", 0) == 0 && l.find(" build=\"1&lt;2\" />") != std::string::npos;
            }), ed.end());

  auto main = CheckSessionFile(dir + "Worker/Session_MainThread.txt");
  auto ex = std::find_if(main.begin(), main.end(), [](const std::string& l) { return l.rfind("<exception ", 0) == 0; });
  ASSERT_NE(ex, main.end());
  // The access-violation exception is checked through its code, its write flag, the address it
  // touched and the text the collector builds from them.
  EXPECT_EQ(Attr(*ex, "ec"), "0xc0000005");
  EXPECT_EQ(Attr(*ex, "avw"), "1");
  EXPECT_EQ(Attr(*ex, "ava"), "0x00000010");
  EXPECT_NE(ex->find(">Access violation at address 0x00401000. Write of address 0x00000010</exception>"), std::string::npos);
  EXPECT_EQ(Count(main, "<msg "), 5);
  auto t2 = CheckSessionFile(dir + "Worker/Session_T2.txt");
  EXPECT_EQ(Count(t2, "<msg "), 7);
  const auto t2h = *std::find_if(t2.begin(), t2.end(), [](const std::string& l) { return l.rfind("<header ", 0) == 0; });
  EXPECT_EQ(Attr(t2h, "tname"), "T2");
  // The dotted client's file is checked only for the shape that every session file shares.
  CheckSessionFile(dir + "a.b/Session.txt");
}

}  // namespace
