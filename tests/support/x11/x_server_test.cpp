// The X server fixture itself: what it starts answers on its own display
// as asked for, and everything it started is gone after Stop.
#include "tests/support/x11/x_server.h"
#include "tests/support/x11/x_windows.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process/process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace qx::test {
namespace {

// The program a pid runs ("" when none).
std::string Program(pid_t pid) {
  std::string comm = ReadFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty()) comm.pop_back();
  return comm;
}

TEST(XServerFixture, ScreenTrayHostWindowManagerAndAllGoneAfterStop) {
  if (!HaveProgram("Xvfb") || !HaveProgram("trayer") || !HaveProgram("openbox") || !HaveProgram("xdpyinfo"))
    GTEST_SKIP() << "scripts/install-deps.sh installs Xvfb, trayer, openbox and x11-utils";
  setenv("DISPLAY", ":4711", 1);
  XServer x;
  ASSERT_TRUE(x.Start({.width = 800, .height = 600, .trayHost = true, .windowManager = true, .setDisplay = true}))
      << x.Error();
  EXPECT_EQ(std::string(getenv("DISPLAY")), x.Display());
  std::string out;
  ASSERT_EQ(x.Run("xdpyinfo | grep -E 'dimensions|depth of root'", &out), 0);
  EXPECT_NE(out.find("800x600 pixels"), std::string::npos) << out;
  EXPECT_NE(out.find("depth of root window:    24 planes"), std::string::npos) << out;
  ASSERT_EQ(x.Run("xprop -root _NET_SUPPORTING_WM_CHECK", &out), 0);
  EXPECT_NE(out.find("window id #"), std::string::npos) << out;
  EXPECT_EQ(Program(x.ServerPid()), "Xvfb");
  EXPECT_EQ(Program(x.TrayHostPid()), "trayer");
  EXPECT_EQ(Program(x.WindowManagerPid()), "openbox");

  // A second server beside it has a display of its own.
  {
    XServer other({.width = 640, .height = 480, .withoutExtensions = {"DAMAGE"}});
    ASSERT_TRUE(other.Ok()) << other.Error();
    EXPECT_NE(other.Display(), x.Display());
    ASSERT_EQ(other.Run("xdpyinfo | grep dimensions", &out), 0);
    EXPECT_NE(out.find("640x480 pixels"), std::string::npos) << out;
    std::string with;
    ASSERT_EQ(x.Run("xdpyinfo -queryExtensions", &with), 0);
    ASSERT_EQ(other.Run("xdpyinfo -queryExtensions", &out), 0);
    EXPECT_NE(with.find("DAMAGE"), std::string::npos);
    EXPECT_EQ(out.find("DAMAGE"), std::string::npos);
    EXPECT_EQ(std::string(getenv("DISPLAY")), x.Display());  // left as it was
  }

  const pid_t tray = x.TrayHostPid();
  ASSERT_TRUE(x.RestartTrayHost());
  EXPECT_FALSE(process::IsAlive(tray));
  EXPECT_EQ(Program(x.TrayHostPid()), "trayer");

  const std::string display = x.Display();
  const pid_t started[] = {x.ServerPid(), x.TrayHostPid(), x.WindowManagerPid()};
  // Another test's server may take the freed display number at once: ours is
  // known by a mark on its root window, not by the number answering.
  const std::string mark = "server-of-" + std::to_string(getpid());
  ASSERT_EQ(x.Run("xprop -root -f QX_MARK 8s -set QX_MARK " + mark), 0);
  ASSERT_EQ(x.Run("xprop -root QX_MARK", &out), 0);
  ASSERT_NE(out.find(mark), std::string::npos) << out;
  x.Stop();
  EXPECT_EQ(std::string(getenv("DISPLAY")), ":4711");
  EXPECT_EQ(x.Display(), "");
  for (pid_t p : started) EXPECT_FALSE(process::IsAlive(p)) << p;
  RunCapture("DISPLAY=" + display + " xprop -root QX_MARK 2>&1", &out);
  EXPECT_EQ(out.find(mark), std::string::npos) << out;
  unsetenv("DISPLAY");
}

// -noreset keeps what a client left on the server once it disconnects.
TEST(XServerFixture, NoResetKeepsTheServersStateBetweenClients) {
  if (!HaveProgram("Xvfb") || !HaveProgram("xprop")) GTEST_SKIP() << "no Xvfb";
  setenv("DISPLAY", ":4711", 1);
  for (bool noReset : {false, true}) {
    XServer x({.noReset = noReset});
    ASSERT_TRUE(x.Ok()) << x.Error();
    EXPECT_EQ(std::string(getenv("DISPLAY")), ":4711");  // not asked to set it
    ASSERT_EQ(x.Run("xprop -root -f QX_MARK 8s -set QX_MARK kept"), 0);
    std::string out;
    x.Run("xprop -root QX_MARK", &out);
    EXPECT_EQ(out.find("\"kept\"") != std::string::npos, noReset) << noReset << ": " << out;
  }
  unsetenv("DISPLAY");
}

// Windows that come and go while xdotool searches make it die of BadWindow
// or (--onlyvisible asking for their geometry) BadDrawable; through
// RunXdotool no search answers with that death.
TEST(XServerFixture, XdotoolSearchesWhileWindowsComeAndGo) {
  if (!HaveProgram("Xvfb") || !HaveProgram("xdotool") || !HaveProgram("xmessage")) GTEST_SKIP() << "no Xvfb";
  XServer x{XServerOptions{}};
  ASSERT_TRUE(x.Ok()) << x.Error();
  ASSERT_EQ(x.Run("sh -c 'for i in $(seq 80); do xmessage -timeout 1 hi & sleep 0.02; done' >/dev/null 2>&1 &"), 0);
  const auto run = [&x](const std::string& c, std::string* o) { return x.Run(c, o); };
  for (int i = 0; i < 150; ++i) {
    std::string out;
    EXPECT_EQ(RunXdotool(run, "xdotool search --onlyvisible --name '^no such window$'", &out), 1);
    ASSERT_EQ(out, "") << "search " << i;
  }
}

// Our own search while windows come and go: none of its searches fails, and
// a window that stays is found by every one of them.
TEST(XServerFixture, OwnSearchWhileWindowsComeAndGo) {
  if (!HaveProgram("Xvfb") || !HaveProgram("xmessage")) GTEST_SKIP() << "no Xvfb";
  XServer x{XServerOptions{}};
  ASSERT_TRUE(x.Ok()) << x.Error();
  ASSERT_EQ(x.Run("xmessage -title 'still (here)' -timeout 600 stays >/dev/null 2>&1 &"), 0);
  std::vector<FoundWindow> stays;
  WaitUntil([&] {
    stays = FindWindows(x.Display(), {.name = "^still \\(here\\)$", .onlyVisible = true});
    return !stays.empty();
  });
  ASSERT_EQ(stays.size(), 1u);
  EXPECT_EQ(stays[0].name, "still (here)");
  ASSERT_EQ(x.Run("sh -c 'for i in $(seq 80); do xmessage -timeout 1 hi & sleep 0.02; done' >/dev/null 2>&1 &"), 0);
  for (int i = 0; i < 150; ++i) {
    EXPECT_TRUE(FindWindows(x.Display(), {.name = "^no such window$", .onlyVisible = true}).empty()) << i;
    const auto found = FindWindows(x.Display(), {.name = "^still \\(here\\)$", .onlyVisible = true});
    ASSERT_EQ(found.size(), 1u) << "search " << i;
    EXPECT_EQ(found[0].id, stays[0].id);
    // Every part of the query on a window that comes and goes.
    FindWindows(x.Display(), {.name = "hi", .windowClass = "^Xmessage$", .pid = 1, .onlyVisible = true});
  }
  // The other parts of the query: class (instance or class), pid, depth.
  EXPECT_EQ(FindWindows(x.Display(), {.name = "^still", .windowClass = "^xmessage$"}).size(), 1u);
  EXPECT_EQ(FindWindows(x.Display(), {.name = "^still", .windowClass = "^Xmessage$"}).size(), 1u);
  EXPECT_EQ(FindWindows(x.Display(), {.name = "^still", .windowClass = "^XTerm$"}).size(), 0u);
  EXPECT_EQ(FindWindows(x.Display(), {.name = "^still", .maxDepth = 1}).size(), 1u);
  EXPECT_TRUE(FindWindows(":4711", {}).empty());
}

}  // namespace
}  // namespace qx::test
