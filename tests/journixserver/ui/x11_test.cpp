// The server's windows on a real X server (the program's own Xvfb with a
// tray host): the clipboard as other programs read it, and the tray icon
// of the running server under the mouse.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QClipboard>
#include <chrono>
#include <filesystem>
#include <thread>

#include <QKeySequenceEdit>
#include <QSystemTrayIcon>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "diagnostics/journix_layout.h"
#include "journixserver/core.h"
#include "journixserver/settings.h"
#include "journixserver/ui/clipboard.h"
#include "journixserver/ui/optionsdlg.h"
#include "journixserver/ui/trayshell.h"
#include "platform/common/paths.h"
#include "platform/input/hotkey.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winmsg.h"
#include "tests/support/message_capture.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "tests/support/x11/x_server.h"
#include "tests/support/x11/x_windows.h"
#include "platform/registry/registry.h"

// Qt's tray icon asks the session bus for a status-notifier host; libdbus
// keeps a buffer of that query for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

using namespace jxtest;
using qx::test::PumpFor;
using qx::test::PumpUntil;

namespace {

// Real windows on a private Xvfb with a tray host.
[[maybe_unused]] ::testing::Environment* const g_app =
    qx::test::AddQtApp({.name = "journixserver_x11_tests",
                        .server = qx::test::XServerOptions{.width = 1280, .height = 800, .trayHost = true},
                        .quitOnLastWindowClosed = false,
                        .serveSynchronize = false});

TEST(X11, OtherProgramsPasteTheCopiedFiles) {
  ASSERT_FALSE(qx::test::QtAppDisplay().empty());
  std::vector<std::string> paths;
  for (const char* n : {"a.txt", "b c.txt", "d.txt"}) {
    paths.push_back(qx::test::TestPath(n));
    qx::test::WriteFile(paths.back(), n);
  }
  jx::ui::CopyFilesToClipboard(paths);
  // xclip asks this process, whose loop must run meanwhile.
  std::string uris, gnome, text;
  auto read = [&](const std::string& target, std::string& out) {
    const std::string cmd = "DISPLAY=" + qx::test::QtAppDisplay() + " timeout 20 xclip -o -selection clipboard -t " + target +
                            " > '" + qx::test::TestPath("clip.out") + "' 2>&1 & echo $!";
    std::string pid;
    qx::test::RunCapture(cmd, &pid);
    const std::string proc = "/proc/" + std::to_string(atoi(pid.c_str()));
    // xclip asks this process: keep its loop running until xclip is done.
    EXPECT_TRUE(PumpUntil([&] { return !std::filesystem::exists(proc); }));
    out = qx::test::ReadFile(qx::test::TestPath("clip.out"));
  };
  read("text/uri-list", uris);
  EXPECT_EQ(uris, "file://" + paths[0] + "\r\nfile://" + qx::test::TestPath("b%20c.txt") + "\r\nfile://" + paths[2] + "\r\n");
  read("x-special/gnome-copied-files", gnome);
  EXPECT_EQ(gnome.substr(0, 12), "copy\nfile://");
  read("UTF8_STRING", text);
  EXPECT_EQ(text, paths[0] + "\n" + paths[1] + "\n" + paths[2] + "\n");
}


// Shift held while the server starts turns diagnostic mode on for the run:
// the internal log is written although the setting says no.
TEST(X11, ShiftHeldAtStartIsDiagnosticMode) {
  ASSERT_FALSE(qx::test::QtAppDisplay().empty());
  SetUserDword("Enable Timesync", 0);
  SetUserDword("Internal Logging Enabled", 0);
  const std::string log = SessionDir() + "journixserver.log";
  for (bool shift : {false, true}) {
    std::filesystem::remove(log);
    const std::string xdo = "DISPLAY=" + qx::test::QtAppDisplay() + " xdotool ";
    if (shift) { ASSERT_EQ(qx::test::RunCapture(xdo + "keydown shift"), 0); }
    qx::process::StartOptions o;
    o.extraEnv = {"QT_QPA_PLATFORM=offscreen"};  // the key map is still read from $DISPLAY
    const pid_t server = qx::process::Start({JX_SERVER}, o);
    ASSERT_GT(server, 0);
    const bool up = qx::test::WaitUntil([&] {
      for (const auto& w : qx::winmsg::EnumWindows("JOURNIXSERVER", "Journix Server"))
        if (w.pid == server) return true;
      return false;
    });
    if (shift) qx::test::RunCapture(xdo + "keyup shift");
    EXPECT_TRUE(up) << shift;
    Stop(server);
    EXPECT_EQ(std::filesystem::exists(log), shift);
    if (shift) { EXPECT_NE(qx::test::ReadFile(log).find("Exit program"), std::string::npos); }
  }
}

// SIGTERM while the diagnostic-mode box of a Shift start waits for the
// user: the box closes as if cancelled and the server ends cleanly, its
// named objects (lock files, shared memory) gone with it.
TEST(X11, SigtermWhileTheDiagnosticBoxIsOpen) {
  ASSERT_FALSE(qx::test::QtAppDisplay().empty());
  SetUserDword("Enable Timesync", 0);
  SetUserDword("Internal Logging Enabled", 1);
  const std::string xdo = "DISPLAY=" + qx::test::QtAppDisplay() + " xdotool ";
  qx::process::StartOptions o;
  // Qt on X leaves a block of libdbus behind at exit.
  o.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + qx::test::QtAppDisplay(), "ASAN_OPTIONS=detect_leaks=0"};
  const pid_t server = qx::process::Start({JX_SERVER}, o);
  ASSERT_GT(server, 0);
  std::string found;
  qx::test::WaitUntil([&] {
    qx::test::RunCapture(xdo + "search --onlyvisible --name '^Journix Diagnostic Mode$' 2>/dev/null", &found);
    return !found.empty();
  }, 60000);
  ASSERT_FALSE(found.empty()) << "no diagnostic-mode box";
  ASSERT_EQ(kill(server, SIGTERM), 0);
  EXPECT_EQ(jxtest::WaitExit(server, 30000), std::optional<int>(0));
  const std::string log = qx::test::ReadFile(SessionDir() + "journixserver.log");
  EXPECT_NE(log.find("Signal 15: closing"), std::string::npos) << log;
  EXPECT_NE(log.find("ended before the start was complete"), std::string::npos) << log;
  // Nothing of the run mutex or the window is left in the runtime folder.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(qx::paths::RuntimeDir()))
    if (e.path().filename().string().rfind("kobj.", 0) == 0) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_FALSE(qx::winmsg::FindWindow("JOURNIXSERVER", "Journix Server"));
}

// SIGTERM with the Sessions window and a log viewer open, while finding the
// mail program takes seconds (a slow xdg-mime): the server ends at once.
TEST(X11, SigtermWithTheSessionsWindowAndAViewerOpen) {
  ASSERT_FALSE(qx::test::QtAppDisplay().empty());
  SetUserDword("Enable Timesync", 0);
  SetUserDword("Internal Logging Enabled", 0);  // no diagnostic-mode box
  SetUserDword("New session hot key", 0);
  auto setModes = [](uint32_t v) {  // 2, developer: a double click on the icon opens Sessions
    qx::reg::Key k;
    ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::LocalMachine, jx::kServerKey, k, true), qx::reg::Status::Ok);
    ASSERT_EQ(k.SetDword("Modes", v), qx::reg::Status::Ok);
  };
  setModes(2);
  const std::string bin = qx::test::TestPath("slow-mail-bin");
  std::filesystem::create_directories(bin);
  qx::test::WriteFile(bin + "/xdg-email", "#!/bin/sh\nexit 0\n");
  qx::test::WriteFile(bin + "/xdg-mime", "#!/bin/sh\nsleep 3\n");
  for (const char* f : {"/xdg-email", "/xdg-mime"}) ASSERT_EQ(chmod((bin + f).c_str(), 0755), 0);
  std::filesystem::create_directories(SessionDir() + "Alpha");
  qx::test::WriteFile(SessionDir() + "Alpha/Session.txt",
                      "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000001\" errs=\"0000000000\" />\r\n"
                      "<header app=\"Alpha\" dir=\"/opt\" id=\"0x00000001\" start=\"13.12.2026 10:00:00.000000\" "
                      "desc=\"\" tname=\"\" mname=\"\" pname=\"\" />\r\n<msg th=\"0x00000001\" md=\"0x00000000\" "
                      "ty=\"info\" ti=\"0:00:00.000000000\">m</msg>\r\n</logsession>\r\n");
  const std::string xdo = "DISPLAY=" + qx::test::QtAppDisplay() + " xdotool ";
  auto find = [&](const std::string& title) {
    std::string ids;
    qx::test::RunCapture(xdo + "search --onlyvisible --name '^" + title + "$' 2>/dev/null", &ids);
    return ids.substr(0, ids.find('\n'));
  };
  qx::process::StartOptions o;
  o.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + qx::test::QtAppDisplay(), "ASAN_OPTIONS=detect_leaks=0",
                "PATH=" + bin + ":" + getenv("PATH"), "QX_MAIL_DROP="};
  const pid_t server = qx::process::Start({JX_SERVER}, o);
  ASSERT_GT(server, 0);
  // The server's icon: the one 22 x 22 window in the tray host's panel.
  auto iconAt = [&](int& ix, int& iy) {
    std::string tree;
    qx::test::RunCapture("DISPLAY=" + qx::test::QtAppDisplay() + " xwininfo -root -tree | grep ' 22x22+'", &tree);
    const auto plus = tree.rfind("  +");
    return plus != std::string::npos && std::sscanf(tree.c_str() + plus, " +%d+%d", &ix, &iy) == 2 && iy > 700;
  };
  // The host may still move the icon while it lays out its panel: the
  // double click goes where the icon has stayed, again until Sessions opens.
  std::string sessions;
  ASSERT_TRUE(qx::test::WaitUntil([&] {
    int x = -1, y = -1, nx = -2, ny = -2;
    if (!iconAt(x, y)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the panel's layout, not a result
    if (!iconAt(nx, ny) || nx != x || ny != y) return false;
    qx::test::RunCapture(xdo + "mousemove " + std::to_string(x + 11) + " " + std::to_string(y + 11));
    qx::test::RunCapture(xdo + "click --repeat 2 --delay 60 1");
    return qx::test::WaitUntil([&] { return !(sessions = find("Journix Server - Session Information")).empty(); },
                               5000);
  }, 90000)) << "no Sessions window";
  // The first row, below the list's header: a double click opens the viewer.
  std::string geometry;
  qx::test::RunCapture(xdo + "getwindowgeometry --shell " + sessions, &geometry);
  int wx = 0, wy = 0;
  ASSERT_NE(geometry.find("X="), std::string::npos) << geometry;
  ASSERT_EQ(std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &wx, &wy), 2) << geometry;
  ASSERT_TRUE(qx::test::WaitUntil([&] {
    qx::test::RunCapture(xdo + "mousemove " + std::to_string(wx + 60) + " " + std::to_string(wy + 40));
    qx::test::RunCapture(xdo + "click --repeat 2 --delay 60 1");
    return qx::test::WaitUntil([&] { return !find("Selected Sessions View").empty(); }, 5000);
  }, 60000)) << "no viewer";
  // A row is selected and the watch rebuilds the list every second.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(server, SIGTERM), 0);
  const auto code = jxtest::WaitExit(server, 60000);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(code, std::optional<int>(0));
  // Each mail-program question held the window 3 s, and the end came half
  // a minute later; now it takes about a second, more on a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(5));
  setModes(0);
}

TEST(X11, HotKeyHeldByAnotherProgram) {
  qx::test::MessageCapture boxes;
  ASSERT_FALSE(qx::test::QtAppDisplay().empty());
  SetUserDword("Enable Timesync", 0);
  jx::InitCoreRegistryKeys(nullptr);
  qx::input::HotKey other;  // another client holds Shift+Alt+S
  ASSERT_TRUE(other.Register('S', qx::input::kHotShift | qx::input::kHotAlt));
  jx::ui::TTrayShell shell({1, 0, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return !shell.lastBalloon.empty(); }));
  EXPECT_EQ(shell.lastBalloon, "Unable to register Session Hot Key");

  qx::input::HotKey k;
  ASSERT_TRUE(k.Register('K', qx::input::kHotControl | qx::input::kHotAlt));
  jx::ui::TOptionsDlg d(false, nullptr);
  d.testHotKey = &jx::ui::TTrayShell::CanRegisterHotKey;
  d.hotKey->setKeySequence(QKeySequence("Ctrl+Alt+K"));
  EXPECT_FALSE(d.OnOk());
  EXPECT_EQ(boxes.Texts().back(), "Unable to register hot key");
  k.Unregister();
  EXPECT_TRUE(d.OnOk());
  EXPECT_EQ(jx::Settings().newSessionHotKey, 0x64Bu);
}

TEST(X11, HotKeyOverAClientStartsAndEndsADescribedSession) {
  qx::test::MessageCapture boxes;
  ASSERT_FALSE(qx::test::QtAppDisplay().empty());
  SetUserDword("Enable Timesync", 0);
  jx::InitCoreRegistryKeys(nullptr);
  ASSERT_TRUE(jx::InitServerCore({1, 0, 0, 0}, nullptr, nullptr, false));
  SlotWriter w;  // this process is the client
  ASSERT_TRUE(w.Claim(0, "Editor.exe"));
  ASSERT_TRUE(w.Text(journix::kInfo, "before"));
  jx::ProcessJournixMessages();
  QWidget window;
  window.setGeometry(100, 100, 300, 200);
  window.show();
  jx::ui::TTrayShell shell({1, 0, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return window.isVisible(); }));
  PumpFor(300);
  auto key = [&] {
    qx::test::RunCapture("DISPLAY=" + qx::test::QtAppDisplay() + " xdotool mousemove 200 200");
    qx::test::RunCapture("DISPLAY=" + qx::test::QtAppDisplay() + " xdotool key shift+alt+s");
  };
  // The description dialog is answered from inside its own loop.
  bool answered = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* dlg = qobject_cast<jx::ui::TDescriptionDlg*>(QApplication::activeModalWidget())) {
      dlg->text->setText("slow save");
      dlg->accept();
      answered = true;
    }
  });
  answer.start(50);
  key();
  ASSERT_TRUE(PumpUntil([&] { return answered; }, 30000));
  ASSERT_TRUE(w.Text(journix::kInfo, "after"));
  jx::ProcessJournixMessages();
  const auto files = FilesBelow(SessionDir());
  ASSERT_EQ(files, (std::vector<std::string>{"Editor/Session.txt", "Editor/Session1.txt"}));
  const std::string described = qx::test::ReadFile(SessionDir() + "Editor/Session1.txt");
  EXPECT_NE(described.find(" desc=\"slow save\" "), std::string::npos) << described;
  EXPECT_NE(described.find(">after</msg>"), std::string::npos);

  key();
  ASSERT_TRUE(PumpUntil([&] { return boxes.Count() == 1; }, 30000));
  EXPECT_EQ(boxes.Texts()[0], "Session 'slow save' closed");
  jx::ShutdownServerCore();
}


TEST(X11, SingleClickShowsAboutDoubleClickShowsSessions) {
  qx::test::MessageCapture boxes;
  ASSERT_FALSE(qx::test::QtAppDisplay().empty());
  SetUserDword("Enable Timesync", 0);
  jx::InitCoreRegistryKeys(nullptr);
  jx::Settings().modes = 2;  // developer: a double click opens Sessions
  jx::Settings().newSessionHotKey = 0;
  jx::ui::TTrayShell shell({1, 0, 0, 0});
  // The icon's window in the tray host: the one 22 x 22 window on the screen.
  auto iconAt = [](int& ix, int& iy) {
    std::string tree;
    qx::test::RunCapture("DISPLAY=" + qx::test::QtAppDisplay() + " xwininfo -root -tree | grep ' 22x22+'", &tree);
    const auto plus = tree.rfind("  +");
    // Embedded: inside the tray host's panel at the bottom of the screen.
    return plus != std::string::npos && std::sscanf(tree.c_str() + plus, " +%d+%d", &ix, &iy) == 2 && iy > 700;
  };
  // The host may still move the icon while it lays out its panel (slowly on
  // a busy machine): the click goes where the icon has stayed.
  int x = -1, y = -1;
  ASSERT_TRUE(PumpUntil([&] {
    const int px = x, py = y;
    if (!iconAt(x, y)) return false;
    PumpFor(300);
    int nx = -1, ny = -1;
    return iconAt(nx, ny) && nx == x && ny == y && px == x && py == y;
  }, 30000));
  // Every modal window that opens is noted and closed from inside its loop.
  std::vector<std::string> opened;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      opened.push_back(w->objectName().toStdString());
      w->done(1);
    }
  });
  closer.start(50);
  const std::string at = std::to_string(x + 11) + " " + std::to_string(y + 11);
  qx::test::RunCapture("DISPLAY=" + qx::test::QtAppDisplay() + " xdotool mousemove " + at);
  PumpFor(300);
  qx::test::RunCapture("DISPLAY=" + qx::test::QtAppDisplay() + " xdotool click 1");
  ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, 30000));
  PumpFor(QApplication::doubleClickInterval() + 300);
  EXPECT_EQ(opened, (std::vector<std::string>{"AboutLogServer"}));
  opened.clear();
  qx::test::RunCapture("DISPLAY=" + qx::test::QtAppDisplay() + " xdotool click --repeat 2 --delay 60 1");
  ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, 30000));
  PumpFor(QApplication::doubleClickInterval() + 300);
  EXPECT_EQ(opened, (std::vector<std::string>{"Sessions"}));
  jx::Settings().modes = 0;
}

// On a desktop with no tray (openbox alone), "Journix Log Server" from the
// menu shows the server's own window; Sessions opens from its Menu, and a
// second start, which ends as ever, brings the closed window back.
TEST(X11Trayless, TheMenuEntryShowsTheServersOwnWindow) {
  for (const char* p : {"xdotool", "openbox"})
    if (!qx::test::HaveProgram(p)) GTEST_SKIP() << p << " needed";
  qx::test::XServer x({.width = 1024, .height = 768, .windowManager = true});
  ASSERT_TRUE(x.Ok()) << x.Error();
  SetUserDword("Enable Timesync", 0);
  SetUserDword("New session hot key", 0);
  {
    qx::reg::Key k;
    qx::reg::Key::Open(qx::reg::Hive::LocalMachine, jx::kServerKey, k, true);
    k.SetDword("Modes", 2);  // developer: Sessions is on the menu
  }
  qx::process::StartOptions o;
  // Qt on X leaves a block of libdbus behind at exit.
  o.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.Display(), "ASAN_OPTIONS=detect_leaks=0"};
  const pid_t server = qx::process::Start({JX_SERVER}, o);
  ASSERT_GT(server, 0);
  struct Ended {
    pid_t pid;
    ~Ended() { Stop(pid); }
  } ended{server};
  auto shown = [&](const std::string& title) {
    return qx::test::FindWindows(x.Display(), {.name = title, .onlyVisible = true});
  };
  auto run = [&](const std::string& c, std::string* out) { return x.Run(c, out); };
  std::vector<qx::test::FoundWindow> w;
  ASSERT_TRUE(qx::test::WaitUntil([&] { return (w = shown("^Journix Server$")).size() == 1; }, 60000)) << w.size();
  EXPECT_EQ(w[0].pid, server);
  const std::string shot = qx::test::TestPath("trayless-server.png");
  x.Run("import -window root " + shot);
  if (const char* keep = getenv("QX_SHOT_DIR")) x.Run("cp " + shot + " " + keep + "/");
  // Menu (Alt+M), then Sessions (S): the tray's own command.
  const std::string sessions = "^Journix Server - Session Information$";
  auto serverWindows = [&] { return qx::test::FindWindows(x.Display(), {.pid = server, .onlyVisible = true}).size(); };
  ASSERT_TRUE(qx::test::WaitUntil([&] {
    // A menu a try before left open is closed first.
    if (serverWindows() > 1) qx::test::RunXdotool(run, "xdotool key Escape");
    if (!qx::test::WaitUntil([&] { return serverWindows() == 1; }, 3000)) return false;
    qx::test::RunXdotool(run, "xdotool windowactivate --sync " + w[0].Id() + " key alt+m");
    // S once the menu is up: a key sent before it goes to the window.
    if (!qx::test::WaitUntil([&] { return serverWindows() > 1; }, 5000)) return false;
    qx::test::RunXdotool(run, "xdotool key s");
    return qx::test::WaitUntil([&] { return !shown(sessions).empty(); }, 5000);
  }, 90000));
  ASSERT_TRUE(qx::test::WaitUntil([&] {
    const auto s = shown(sessions);
    if (!s.empty()) qx::test::RunXdotool(run, "xdotool windowactivate --sync " + s[0].Id() + " key Escape");
    return qx::test::WaitUntil([&] { return shown(sessions).empty(); }, 3000);
  }, 60000));
  // Closing hides it; the server runs on.
  ASSERT_TRUE(qx::test::WaitUntil([&] {
    const auto s = shown("^Journix Server$");
    if (!s.empty()) qx::test::RunXdotool(run, "xdotool windowactivate --sync " + s[0].Id() + " key alt+F4");
    return qx::test::WaitUntil([&] { return shown("^Journix Server$").empty(); }, 3000);
  }, 60000));
  EXPECT_FALSE(jxtest::WaitExit(server, 500).has_value());
  // A second start ends with the same status as ever, and the window is back.
  const pid_t second = qx::process::Start({JX_SERVER}, o);
  ASSERT_GT(second, 0);
  EXPECT_EQ(jxtest::WaitExit(second, 60000), std::optional<int>(0));
  ASSERT_TRUE(qx::test::WaitUntil([&] { return (w = shown("^Journix Server$")).size() == 1; }, 30000));
  EXPECT_EQ(w[0].pid, server);
  // A tray takes the icon: the window goes; the tray goes: it is back.
  ASSERT_TRUE(x.RestartTrayHost());
  EXPECT_TRUE(qx::test::WaitUntil([&] { return shown("^Journix Server$").empty(); }, 30000));
  x.StopTrayHost();
  EXPECT_TRUE(qx::test::WaitUntil([&] { return shown("^Journix Server$").size() == 1; }, 30000));
  qx::reg::Key k;
  qx::reg::Key::Open(qx::reg::Hive::LocalMachine, jx::kServerKey, k, true);
  k.SetDword("Modes", 0);
}

}  // namespace
