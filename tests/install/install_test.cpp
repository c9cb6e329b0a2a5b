// The suite as `cmake --install` lays it out, used from the installed tree
// only: each test installs the build tree into a prefix of its own and
// starts the programs through the links in bin/ on a private X server, the
// way a user's desktop would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winmsg.h"
#include "tests/support/dbus/session_bus.h"
#include "tests/support/mail_program.h"
#include "tests/support/test_env.h"
#include "tests/support/update/scripted_http.h"
#include "tests/support/upload/upload_receiver.h"
#include "tests/support/wait.h"
#include "tests/support/x11/x_server.h"
#include "tests/support/x11/x_windows.h"

namespace fs = std::filesystem;
using namespace qx;
using test::ReadFile;
using test::RunCapture;
using test::TestPath;
using test::WriteFile;

namespace {

// The recorder's window messages a player sends (the recorder's own header
// pulls in its windows).
constexpr uint32_t kRecorderStartStop = 1026;
constexpr uint32_t kRecorderQueryRecording = 1030;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

class InstalledSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = TestPath("prefix");
    app_ = prefix_ + "/lib/quellix";
    std::string out;
    const int rc = RunCapture("'" QX_CMAKE "' --install '" QX_BUILD_DIR "' --prefix '" + prefix_ + "'", &out);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(x_.Start({.width = 1280, .height = 800, .setDisplay = true})) << x_.Error();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QX_NO_UPDATE_CHECK", "1", 1);
    setenv("QX_AUDIO_CAPTURE", "none", 1);
    setenv("QX_AUDIO_OUTPUT", "null", 1);
    // The programs are stopped by the test; their leaks are not its subject.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    unsetenv("QX_UPDATE_URL");
  }

  void TearDown() override {
    // Every program this test's tree started, whoever started it.
    for (int round = 0; round < 2; ++round)
      for (const auto& p : process::ListProcesses())
        if (p.exe.rfind(prefix_ + "/", 0) == 0) {
          kill(p.pid, round == 0 ? SIGTERM : SIGKILL);
          if (round == 0) test::WaitUntil([&] { return !process::IsAlive(p.pid); }, 5000);
        }
    for (pid_t p : started_) (void)process::Wait(p, 5000);  // reaps them; the test is over
    x_.Stop();
  }

  // A program started through its link in bin/, its output kept in the test folder.
  pid_t Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{prefix_ + "/bin/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = TestPath(program + "-" + std::to_string(runs_++) + ".log");
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

  std::optional<int> WaitExit(pid_t pid, int timeoutMs) {
    std::optional<int> status;
    test::WaitUntil([&] {
      int st = 0;
      const pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status.has_value() || r < 0;
    }, timeoutMs);
    if (status) started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
    return status;
  }

  int X(const std::string& cmd, std::string* out = nullptr) { return RunCapture(cmd + " 2>&1", out); }
  // Visible windows whose title matches an extended regular expression.
  std::vector<std::string> Windows(const std::string& title) {
    std::vector<std::string> ids;
    for (const auto& w : test::FindWindows(x_.Display(), {.name = title, .onlyVisible = true})) ids.push_back(w.Id());
    return ids;
  }
  // Focuses the first window of that title and presses the keys; false when there is none.
  bool Keys(const std::string& title, const std::string& keys) {
    const auto w = Windows(title);
    if (w.empty()) return false;
    return X("xdotool windowfocus --sync " + w[0] + " key --delay 80 " + keys) == 0;
  }

  // Processes of the installed program, by the file their link leads to.
  std::vector<pid_t> Running(const std::string& program) {
    std::vector<pid_t> pids;
    for (const auto& p : process::ListProcesses())
      if (p.exe == app_ + "/" + program) pids.push_back(p.pid);
    return pids;
  }

  // The player with the example movie, once its window shows the movie.
  pid_t PlayerWithExample() {
    const pid_t p = Start("quellix-player", {app_ + "/example.qxr"});
    EXPECT_TRUE(test::WaitUntil([&] { return !Windows("example\\.qxr").empty() || !process::IsAlive(p); }, 90000))
        << ReadFile(TestPath("quellix-player-0.log"));
    return p;
  }

  // Opens an item of the player's Help menu by keys; pressed again until
  // the window it opens shows (the first keys may reach a window not yet
  // taking input).
  bool HelpMenu(const std::string& keys, const std::string& opens) {
    return test::WaitUntil([&] {
      Keys("example\\.qxr", "Escape Escape alt+h " + keys);
      return test::WaitUntil([&] { return !Windows(opens).empty(); }, 5000);
    }, 90000);
  }

  // A local update service whose answer offers a package that replaces
  // the recorder and a data file; QX_UPDATE_URL names it.
  void ServeAnUpdate(test::ScriptedHttp& service, test::ScriptedHttp& files) {
    ASSERT_TRUE(service.Running());
    ASSERT_TRUE(files.Running());
    const std::string py =
        "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
        "z.writestr('basedir.txt','files\\r\\n')\n"
        "z.writestr('newfiles.txt','quellix-recorder\\r\\nreview.xsl\\r\\n')\n"
        "z.writestr('files/quellix-recorder','new recorder')\n"
        "z.writestr('files/review.xsl','new style sheet')\nz.close()\n";
    WriteFile(TestPath("mk.py"), py);
    ASSERT_EQ(RunCapture("python3 '" + TestPath("mk.py") + "' '" + files.Files() + "/p.zip'"), 0);
    std::string sha;
    ASSERT_EQ(RunCapture("openssl dgst -sha256 -binary '" + files.Files() + "/p.zip' | base64 -w0", &sha), 0);
    service.SetSoap("s", test::UpdateAnswer("<HasNew>true</HasNew><URL>" + files.Url("/file/p.zip") + "</URL><CRC>" +
                                            Trim(sha) + "</CRC><Status>0</Status>"));
    setenv("QX_UPDATE_URL", service.Url("/soap/s").c_str(), 1);
  }
  // How often the update service was asked.
  static int Checks(const test::ScriptedHttp& service) {
    const auto lines = Lines(service.Requests());
    return static_cast<int>(std::count(lines.begin(), lines.end(), "POST /soap/s"));
  }

  // `cmake --install` of the build into a prefix, from a current folder.
  static int Install(const std::string& prefix, std::string* out, const std::string& cwd = ".") {
    return RunCapture("cd " + Sh(cwd) + " && '" QX_CMAKE "' --install '" QX_BUILD_DIR "' --prefix " + Sh(prefix) +
                          " 2>&1",
                      out);
  }
  // What `cmake --build <build> --target uninstall` runs, for one prefix
  // (the target takes the last install's; tests install at once).
  static int Uninstall(const std::string& prefix, std::string* out, const std::string& cwd = ".") {
    return RunCapture("cd " + Sh(cwd) + " && '" QX_CMAKE "' -DQX_BUILD_DIR='" QX_BUILD_DIR "' " +
                          Sh("-DQX_PREFIX=" + prefix) + " -P '" QX_SOURCE_DIR "/cmake/QxUninstall.cmake' 2>&1",
                      out);
  }
  // One word for the shell, whatever it holds.
  static std::string Sh(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  // Every entry below the folder: a file's bytes (a long one's size and
  // hash, so that a failure prints briefly), a link's target, "folder";
  // nothing when the folder is not there.
  static std::map<std::string, std::string> Tree(const std::string& dir) {
    if (!fs::exists(dir)) return {};
    std::map<std::string, std::string> t{{"", "folder"}};
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string rel = e.path().lexically_relative(dir).string();  // a link not resolved
      if (e.is_symlink())
        t[rel] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_directory())
        t[rel] = "folder";
      else if (const std::string bytes = ReadFile(e.path().string()); bytes.size() <= 256)
        t[rel] = bytes;
      else
        t[rel] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return t;
  }

  std::string prefix_, app_;
  test::XServer x_;
  int runs_ = 0;  // numbers the programs' output files
  std::vector<pid_t> started_;
};

// What a user and a packager see in the tree: links in bin/ to the programs
// in the application folder, every data file beside them, the files list
// naming exactly what is there, desktop entries that validate, and nothing
// taken from the build tree.
TEST_F(InstalledSuite, LayoutAndFilesList) {
  const std::vector<std::string> programs = {"quellix-player", "quellix-recorder", "journix-server", "qx-launcher"};
  std::vector<std::string> bin;
  for (auto& e : fs::directory_iterator(prefix_ + "/bin")) bin.push_back(e.path().filename().string());
  std::sort(bin.begin(), bin.end());
  auto sorted = programs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(bin, sorted);
  for (const auto& p : programs) {
    EXPECT_TRUE(fs::is_symlink(prefix_ + "/bin/" + p)) << p;
    EXPECT_EQ(fs::read_symlink(prefix_ + "/bin/" + p).string(), "../lib/quellix/" + p);
    EXPECT_EQ(access((app_ + "/" + p).c_str(), X_OK), 0) << p;
  }

  const auto list = Lines(ReadFile(app_ + "/fileslist.txt"));
  const std::string raw = ReadFile(app_ + "/fileslist.txt");
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), std::count(raw.begin(), raw.end(), '\r'));
  std::vector<std::string> present;
  for (auto& e : fs::recursive_directory_iterator(app_))
    if (e.is_regular_file() && e.path().filename() != "fileslist.txt")
      present.push_back(fs::relative(e.path(), app_).string());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(list, present);
  for (const char* needed : {"quellix-player", "quellix-recorder", "journix-server", "qx-launcher",
                             "libQuellixInstall.so", "libJournixInstaller.so", "BugReportInfo.xml", "review.xsl",
                             "analysis.rtf", "example.qxr", "QuellixHelp/html/Intro_to_quellix.htm"})
    EXPECT_NE(std::find(list.begin(), list.end(), needed), list.end()) << needed;

  for (const char* d : {"quellix-player", "quellix-recorder", "journix-server"}) {
    std::string out;
    EXPECT_EQ(RunCapture(std::string("desktop-file-validate '") + prefix_ + "/share/applications/" + d + ".desktop'", &out), 0)
        << out;
    EXPECT_TRUE(fs::exists(prefix_ + "/share/icons/hicolor/scalable/apps/" + d + ".svg")) << d;
  }
  std::string out;
  EXPECT_EQ(RunCapture("xmllint --noout '" + app_ + "/BugReportInfo.xml'", &out), 0) << out;
  // No program or library looks for its libraries in the build tree.
  for (auto& e : fs::directory_iterator(app_)) {
    if (!e.is_regular_file() || access(e.path().c_str(), X_OK) != 0) continue;
    RunCapture("readelf -d '" + e.path().string() + "'", &out);
    EXPECT_EQ(out.find(QX_BUILD_DIR), std::string::npos) << e.path();
  }
}

// Straight after `cmake --install` into a user's prefix (one with a blank
// here) the desktop knows the movie file types, picks the player for them,
// and the player's entry starts it without the prefix's bin/ on PATH. A
// staged install (DESTDIR) leaves the databases to the packager.
TEST_F(InstalledSuite, FileTypesAndDesktopEntriesWork) {
  const std::string prefix = TestPath("my prefix");
  std::string out;
  ASSERT_EQ(RunCapture("'" QX_CMAKE "' --install '" QX_BUILD_DIR "' --prefix '" + prefix + "'", &out), 0) << out;
  const std::string share = prefix + "/share";
  // As for an install into ~/.local: the prefix's share/ is the user's data folder.
  const std::string env = "env XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME='" + share +
                          "' XDG_DATA_DIRS=/usr/local/share:/usr/share PATH=/usr/local/bin:/usr/bin:/bin ";
  ASSERT_TRUE(fs::copy_file(app_ + "/example.qxr", TestPath("movie.qxr")));
  // An empty zip archive is a report package by its name.
  ASSERT_TRUE(WriteFile(TestPath("report.qxz"), std::string("PK\x05\x06", 4) + std::string(18, '\0')));
  for (const auto& [file, type] : std::vector<std::pair<std::string, std::string>>{
           {"movie.qxr", "application/x-quellix-movie"}, {"report.qxz", "application/x-quellix-report"}}) {
    EXPECT_EQ(X(env + "xdg-mime query filetype '" + TestPath(file) + "'", &out), 0) << file;
    EXPECT_EQ(Trim(out), type) << file;
    // The desktop's own choice (xdg-mime's splits data folders at blanks).
    EXPECT_EQ(X(env + "gio mime " + type, &out), 0) << type;
    EXPECT_EQ(Lines(out).at(0), "Default application for \u201c" + type + "\u201d: quellix-player.desktop") << out;
  }

  const std::string entry = share + "/applications/quellix-player.desktop";
  EXPECT_NE(ReadFile(entry).find("\nExec=\"" + prefix + "/bin/quellix-player\" %f\n"), std::string::npos)
      << ReadFile(entry);
  EXPECT_EQ(X("desktop-file-validate '" + entry + "'", &out), 0) << out;
  const pid_t launched = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", (env + "gio launch '" + entry + "' '" + TestPath("movie.qxr") + "' >'" +
                                    TestPath("gio.log") + "' 2>&1").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }();
  const bool shown = test::WaitUntil([&] { return !Windows("movie\\.qxr").empty(); }, 90000);
  for (const auto& p : process::ListProcesses())
    if (p.exe.rfind(prefix + "/", 0) == 0) kill(p.pid, SIGTERM);
  WaitExit(launched, 20000);
  EXPECT_TRUE(shown) << ReadFile(TestPath("gio.log"));

  // The uninstall takes every file of ours away, the prefix the install
  // made too, and with them the file types.
  ASSERT_EQ(Uninstall(prefix, &out), 0) << out;
  EXPECT_FALSE(fs::exists(prefix)) << out;
  X(env + "xdg-mime query filetype '" + TestPath("movie.qxr") + "'", &out);
  EXPECT_NE(Trim(out), "application/x-quellix-movie");

  const std::string stage = TestPath("stage");
  ASSERT_EQ(RunCapture("DESTDIR='" + stage + "' '" QX_CMAKE "' --install '" QX_BUILD_DIR "' --prefix /opt/quellix", &out), 0)
      << out;
  EXPECT_FALSE(fs::exists(stage + "/opt/quellix/share/mime/mime.cache"));
  EXPECT_FALSE(fs::exists(stage + "/opt/quellix/share/applications/mimeinfo.cache"));
  EXPECT_NE(ReadFile(stage + "/opt/quellix/share/applications/quellix-recorder.desktop")
                .find("\nExec=/opt/quellix/bin/quellix-recorder -r\n"),
            std::string::npos);
}

// Under a plain window manager (no desktop environment named), xdg-open
// finds the movie's type by its name and starts the installed player with
// it, as a double click in a file manager there does.
TEST_F(InstalledSuite, XdgOpenStartsThePlayerWithoutADesktop) {
  x_.Stop();
  ASSERT_TRUE(x_.Start({.width = 1280, .height = 800, .windowManager = true, .setDisplay = true})) << x_.Error();
  ASSERT_TRUE(fs::copy_file(app_ + "/example.qxr", TestPath("movie.qxr")));
  const std::string env = "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION "
                          "XDG_DATA_HOME='" + prefix_ + "/share' XDG_DATA_DIRS=/usr/local/share:/usr/share "
                          "PATH=/usr/local/bin:/usr/bin:/bin ";
  std::string out;
  EXPECT_EQ(X(env + "xdg-mime query filetype '" + TestPath("movie.qxr") + "'", &out), 0) << out;
  EXPECT_EQ(Trim(out), "application/x-quellix-movie");
  // There xdg-open runs the program and waits for it.
  const pid_t opener = fork();
  if (opener == 0) {
    execl("/bin/sh", "sh", "-c", (env + "xdg-open '" + TestPath("movie.qxr") + "' >'" + TestPath("xdg-open.log") +
                                  "' 2>&1").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  started_.push_back(opener);
  EXPECT_TRUE(test::WaitUntil([&] { return !Windows("movie\\.qxr").empty() || !process::IsAlive(opener); }, 90000));
  EXPECT_FALSE(Windows("movie\\.qxr").empty()) << ReadFile(TestPath("xdg-open.log"));
  EXPECT_FALSE(Running("quellix-player").empty());
  // Ended by the test, the player's status is a failure to xdg-open.
  for (pid_t p : Running("quellix-player")) kill(p, SIGTERM);
  EXPECT_TRUE(WaitExit(opener, 30000).has_value());
}

// The uninstall leaves the prefix as it was before the install: a fresh one
// empty, one the install made gone, a shared one (another program's file
// type and menu entry, their databases, an empty bin/) with every file and
// folder as it was, its databases made again without our types. Installing
// twice changes nothing.
TEST_F(InstalledSuite, UninstallLeavesThePrefixAsItWas) {
  struct Case {
    const char* name;
    bool exists;
    bool shared;
    int installs;
  };
  for (const Case& c : std::vector<Case>{{"fresh", true, false, 1},
                                         {"fresh, installed twice", true, false, 2},
                                         {"made by the install", false, false, 1},
                                         {"made by the install, installed twice", false, false, 2},
                                         {"shared", true, true, 1},
                                         {"shared, installed twice", true, true, 2}}) {
    SCOPED_TRACE(c.name);
    const std::string prefix = TestPath(std::string("uninstall ") + c.name);
    if (c.exists) fs::create_directories(prefix);
    std::string out;
    if (c.shared) {
      fs::create_directories(prefix + "/bin");
      fs::create_directories(prefix + "/share/mime/packages");
      fs::create_directories(prefix + "/share/applications");
      ASSERT_TRUE(WriteFile(prefix + "/share/mime/packages/other.xml",
                            "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/"
                            "shared-mime-info\"><mime-type type=\"text/x-other\"><glob pattern=\"*.other\"/>"
                            "</mime-type></mime-info>\n"));
      ASSERT_TRUE(WriteFile(prefix + "/share/applications/other.desktop",
                            "[Desktop Entry]\nType=Application\nName=Other\nExec=other %f\nMimeType=text/x-other;\n"));
      ASSERT_EQ(X("update-mime-database '" + prefix + "/share/mime' && update-desktop-database '" + prefix +
                      "/share/applications'",
                  &out),
                0)
          << out;
    }
    const auto before = Tree(prefix);
    for (int i = 0; i < c.installs; ++i) ASSERT_EQ(Install(prefix, &out), 0) << out;
    ASSERT_TRUE(fs::exists(prefix + "/lib/quellix/fileslist.txt"));
    if (c.shared) {
      EXPECT_NE(ReadFile(prefix + "/share/mime/globs2").find("application/x-quellix-movie"), std::string::npos);
      EXPECT_NE(ReadFile(prefix + "/share/applications/mimeinfo.cache").find("quellix-player.desktop"),
                std::string::npos);
    }
    ASSERT_EQ(Uninstall(prefix, &out), 0) << out;
    EXPECT_EQ(Tree(prefix), before) << out;
    // Nothing left to uninstall there.
    EXPECT_NE(Uninstall(prefix, &out), 0);
    EXPECT_NE(out.find("Nothing to uninstall"), std::string::npos) << out;
  }
}

// A prefix whose name holds ";", blanks, quotes and brackets; the help
// folder made a link to the user's own folder with files of the installed
// names, an installed file made a link to the user's file, and files named
// like the pieces of the prefix's name beside it and in the current folder.
// The uninstall, after an install of the build elsewhere, takes the install
// away and touches none of those: it follows no link, removes the file's
// link as a link and names the folder's link it leaves.
TEST_F(InstalledSuite, UninstallRemovesOnlyWhatItInstalled) {
  const std::string base = TestPath("odd"), cwd = TestPath("cwd"), mine = TestPath("mine");
  const std::string piece = "b \"two\" 'one' [x] $HOME";
  const std::string prefix = base + "/q;" + piece;
  fs::create_directories(base);
  fs::create_directories(cwd);
  std::string out;
  ASSERT_EQ(Install(prefix, &out, cwd), 0) << out;
  ASSERT_EQ(Install(prefix_, &out), 0) << out;

  const std::string app = prefix + "/lib/quellix", help = app + "/QuellixHelp";
  ASSERT_TRUE(fs::is_regular_file(help + "/html/Intro_to_quellix.htm"));
  EXPECT_NE(ReadFile(app + "/fileslist.txt").find("QuellixHelp/html/Intro_to_quellix.htm\r\n"), std::string::npos);
  for (auto& e : fs::recursive_directory_iterator(help))
    if (e.is_regular_file()) {
      const fs::path m = mine / fs::relative(e.path(), help);
      fs::create_directories(m.parent_path());
      ASSERT_TRUE(WriteFile(m.string(), "mine"));
    }
  fs::remove_all(help);
  fs::create_directory_symlink(mine, help);
  ASSERT_TRUE(WriteFile(TestPath("my.xsl"), "mine"));
  fs::remove(app + "/review.xsl");
  fs::create_symlink(TestPath("my.xsl"), app + "/review.xsl");
  ASSERT_TRUE(WriteFile(base + "/q", "mine"));
  for (const char* rel : {"lib/quellix/quellix-player", "lib/quellix/fileslist.txt", "bin/quellix-player",
                          "lib/quellix/QuellixHelp/html/Intro_to_quellix.htm"}) {
    const fs::path f = fs::path(cwd) / piece / rel;
    fs::create_directories(f.parent_path());
    ASSERT_TRUE(WriteFile(f.string(), "mine"));
  }
  const auto mineBefore = Tree(mine), cwdBefore = Tree(cwd);

  ASSERT_EQ(Uninstall(prefix, &out, cwd), 0) << out;
  EXPECT_EQ(Tree(base), (std::map<std::string, std::string>{{"", "folder"},
                                                            {"q", "mine"},
                                                            {"q;" + piece, "folder"},
                                                            {"q;" + piece + "/lib", "folder"},
                                                            {"q;" + piece + "/lib/quellix", "folder"},
                                                            {"q;" + piece + "/lib/quellix/QuellixHelp", "-> " + mine}}))
      << out;
  EXPECT_EQ(Tree(mine), mineBefore);
  EXPECT_EQ(Tree(cwd), cwdBefore);
  EXPECT_EQ(ReadFile(TestPath("my.xsl")), "mine");
  EXPECT_NE(out.find("Left in place: " + help + " is now a link (to " + mine +
                     "), not the folder the install made; nothing was removed through it."),
            std::string::npos)
      << out;
}

// The player opens the example; the recorder records a few seconds of the
// X server's screen, and the player turns that movie into a Flash movie.
TEST_F(InstalledSuite, PlayerOpensExampleAndRecorderRecords) {
  const pid_t player = PlayerWithExample();
  ASSERT_TRUE(process::IsAlive(player)) << ReadFile(TestPath("quellix-player-0.log"));
  kill(player, SIGTERM);
  WaitExit(player, 20000);

  setenv("QX_RECORDER_MODE", "support", 1);  // "-r" records at once
  auto mainWindow = [&](pid_t pid) {
    std::optional<winmsg::WindowRef> w;
    test::WaitUntil([&] {
      for (auto& r : winmsg::EnumWindows("TMainForm", "Quellix Recorder Options"))
        if (r.pid == pid) w = r;
      return w.has_value() || !process::IsAlive(pid);
    }, 90000);
    return w;
  };
  // A first start, ended from its window, stores every option; to those the
  // user adds a record hot key.
  {
    const pid_t first = Start("quellix-recorder", {});
    const auto w = mainWindow(first);
    ASSERT_TRUE(w) << ReadFile(TestPath("quellix-recorder-1.log"));
    std::optional<int> status;
    test::WaitUntil([&] {
      (void)winmsg::PostMessage(*w, winmsg::WM_CLOSE, 0, 0);  // fails once it is gone
      status = WaitExit(first, 1000);
      return status.has_value();
    }, 60000);
    ASSERT_EQ(status, std::optional<int>(0)) << ReadFile(TestPath("quellix-recorder-1.log"));
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Recorder", k, true), reg::Status::Ok);
    k.SetDword("RecordHotKey", 0x652);  // Ctrl+Alt+R
  }
  const pid_t rec = Start("quellix-recorder", {"-r"});
  const std::optional<winmsg::WindowRef> w = mainWindow(rec);
  ASSERT_TRUE(w) << ReadFile(TestPath("quellix-recorder-2.log"));
  // No tray host here: no reminder of a tray holds the start; the recorder's
  // own window stands for its icon.
  ASSERT_TRUE(test::WaitUntil([&] {
    return winmsg::SendMessage(*w, kRecorderQueryRecording, 0, 0, 20000).value_or(-1) == 1;
  }, 90000));
  EXPECT_TRUE(test::WaitUntil([&] { return Windows("^Recording - Quellix Recorder$").size() == 1; }, 30000));
  // The record hot key answers only once the capture device runs, with the
  // recording's controls; Escape closes them and the recording goes on.
  // Before that a change of the screen would not be in the movie.
  const std::string kControls = "^Recording .*[.]qxr.$";  // Recording '<movie>'
  ASSERT_TRUE(test::WaitUntil([&] {
    X("xdotool key ctrl+alt+r");
    return test::WaitUntil([&] { return !Windows(kControls).empty(); }, 2000);
  }, 90000)) << ReadFile(TestPath("quellix-recorder-2.log"));
  ASSERT_TRUE(test::WaitUntil([&] {
    Keys(kControls, "Escape");
    return test::WaitUntil([&] { return Windows(kControls).empty(); }, 2000);
  }, 30000));
  // A few seconds of the screen changing while it records.
  for (const char* colour : {"#336699", "#993333", "#339933"}) {
    EXPECT_EQ(X(std::string("xsetroot -solid '") + colour + "'"), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // A stop before the device took the start is not taken: asked again until the program ends.
  std::optional<int> status;
  test::WaitUntil([&] {
    (void)winmsg::PostMessage(*w, kRecorderStartStop, 0, 0);  // fails once it is gone
    status = WaitExit(rec, 1000);
    return status.has_value();
  }, 60000);
  ASSERT_EQ(status, std::optional<int>(0)) << ReadFile(TestPath("quellix-recorder-2.log"));
  std::vector<std::string> movies;
  for (auto& e : fs::directory_iterator(TestPath("home/Documents/Quellix Movies")))
    if (e.path().extension() == ".qxr") movies.push_back(e.path().string());
  ASSERT_EQ(movies.size(), 1u);

  // The export asks its options and the file name: the defaults, by Return.
  const pid_t exporter = Start("quellix-player", {"/f", movies[0]});
  std::optional<int> exported;
  bool failedBox = false;
  test::WaitUntil([&] {
    failedBox = !Windows("^Quellix Export$").empty();
    if (!Keys("^Flash Export Options$", "Return")) Keys("^Save As$", "Return");
    exported = WaitExit(exporter, 1500);
    return exported.has_value() || failedBox;
  }, 120000);
  EXPECT_FALSE(failedBox) << "the export failed: " << movies[0];
  ASSERT_EQ(exported, std::optional<int>(0)) << ReadFile(TestPath("quellix-player-3.log"));
  const std::string swf = fs::path(movies[0]).replace_extension(".swf").string();
  const std::string head = ReadFile(swf).substr(0, 3);
  EXPECT_TRUE(head == "FWS" || head == "CWS") << swf;
}

// Help > "Send Problem Report..." starts the installed logging server's
// wizard, which finds the installed bug-report configuration and uploads
// the report to the machine's upload address.
TEST_F(InstalledSuite, ProblemReportReachesTheReceiver) {
  test::UploadReceiver receiver;
  ASSERT_TRUE(receiver.Running());
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server", k, true), reg::Status::Ok);
    k.SetString("Upload URL", receiver.Url("up"));
  }
  const pid_t player = PlayerWithExample();
  ASSERT_TRUE(process::IsAlive(player));
  // Help: Quellix Player Help, Check for Update..., Problem Reporting > (Enable Logging, Send Problem Report...).
  ASSERT_TRUE(HelpMenu("Down Down Right Down Return", "^Problem Reporting Wizard$"))
      << ReadFile(TestPath("quellix-player-0.log"));
  // Next through the pages; the blank description's question is answered Yes.
  const bool sent = test::WaitUntil([&] {
    if (!Keys("^Blank Report$", "y")) Keys("^Problem Reporting Wizard$", "Return");
    return test::WaitUntil([&] { return !receiver.Paths().empty(); }, 1500);
  }, 150000);
  ASSERT_TRUE(sent);
  EXPECT_EQ(receiver.Paths()[0], "/up/JournixUploadCenter.dll");
  EXPECT_EQ(receiver.Field(1, "recipient"), "support@corvane.example");
  std::string out;
  EXPECT_EQ(RunCapture("unzip -l '" + receiver.FieldPath(1, "file") + "'", &out), 0) << out;
  EXPECT_NE(out.find("MessageInformation.xml"), std::string::npos) << out;
  // The server the player started is the installed one.
  EXPECT_FALSE(Running("journix-server").empty());
}

// Without a network and without a mail program, the installed logging
// server's wizard keeps the report: the last page saves it where the save
// dialog is answered, whole, and no browser or mail program is started.
TEST_F(InstalledSuite, ProblemReportWithoutNetworkIsKept) {
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server", k, true), reg::Status::Ok);
    k.SetString("Upload URL", "http://no-such-host.invalid/");
  }
  const std::string calls = TestPath("calls"), bin = test::RecordingMailAndBrowserPrograms(calls);
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  unsetenv("QX_MAIL_DROP");
  setenv("XDG_DATA_DIRS", TestPath("no-system-data").c_str(), 1);  // no mailto: handler of the machine's
  fs::create_directories(TestPath("home/Documents"));
  const std::string saved = TestPath("home/Documents/kept report.zip");

  const pid_t player = PlayerWithExample();
  ASSERT_TRUE(process::IsAlive(player));
  ASSERT_TRUE(HelpMenu("Down Down Right Down Return", "^Problem Reporting Wizard$"))
      << ReadFile(TestPath("quellix-player-0.log"));
  // Next through the pages (Yes to the blank description's question) until
  // the last page's Save Report opens the save dialog.
  const bool asked = test::WaitUntil([&] {
    if (Keys("^Blank Report$", "y")) return false;
    Keys("^Problem Reporting Wizard$", "alt+s");
    if (test::WaitUntil([&] { return !Windows("^Save Report$").empty(); }, 1500)) return true;
    Keys("^Problem Reporting Wizard$", "Return");
    return false;
  }, 150000);
  ASSERT_TRUE(asked);
  const auto dialog = Windows("^Save Report$");
  ASSERT_FALSE(dialog.empty());
  ASSERT_EQ(X("xdotool windowfocus --sync " + dialog[0] + " key ctrl+a type --delay 30 '" + saved + "'"), 0);
  ASSERT_TRUE(Keys("^Save Report$", "Return"));
  ASSERT_TRUE(test::WaitUntil([&] { return Windows("^Save Report$").empty() && fs::exists(saved); }, 30000));
  ASSERT_TRUE(Keys("^Problem Reporting Wizard$", "Return"));  // Finish
  std::string out;
  EXPECT_EQ(RunCapture("unzip -tq '" + saved + "'", &out), 0) << out;
  ASSERT_EQ(RunCapture("zipinfo -1 '" + saved + "'", &out), 0);
  // What the pages chose by default: the PC information, the message and
  // the player's session, collected since its start.
  EXPECT_EQ(Lines(out), (std::vector<std::string>{"Information about this PC.xml", "MessageInformation.xml",
                                                  "Session.txt"}));
  RunCapture("unzip -p '" + saved + "' MessageInformation.xml", &out);
  EXPECT_NE(out.find("<Recipient Address=\"support@corvane.example\""), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(calls)) << ReadFile(calls);
}

// Offline, with a mail program taking mailto:, the installed server's
// wizard hands the report to it. The mail program reads the attachments
// when the user presses Send, here after the server has ended: they are
// still there, in a dated folder among the documents.
TEST_F(InstalledSuite, ReportHandedToAMailProgramOutlivesTheServer) {
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server", k, true), reg::Status::Ok);
    k.SetString("Upload URL", "http://no-such-host.invalid/");
  }
  const std::string bin = TestPath("mail-bin"), args = TestPath("mail-args");
  fs::create_directories(bin);
  // The mail program's hand-over: it only notes what it is to read later.
  WriteFile(bin + "/xdg-email", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + ".new' && mv '" + args + ".new' '" +
                                    args + "'\n");
  fs::permissions(bin + "/xdg-email", fs::perms::owner_all);
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  unsetenv("QX_MAIL_DROP");
  test::SetMailtoHandler("Network;Email;");

  const pid_t player = PlayerWithExample();
  ASSERT_TRUE(process::IsAlive(player));
  ASSERT_TRUE(HelpMenu("Down Down Right Down Return", "^Problem Reporting Wizard$"))
      << ReadFile(TestPath("quellix-player-0.log"));
  // Next through the pages (Yes to the blank description's question) until
  // the mail is handed on, then Finish.
  ASSERT_TRUE(test::WaitUntil([&] {
    if (!Keys("^Blank Report$", "y")) Keys("^Problem Reporting Wizard$", "Return");
    return test::WaitUntil([&] { return fs::exists(args); }, 1500);
  }, 150000));
  // The wizard's server, and the one the player's logging started.
  const auto servers = Running("journix-server");
  ASSERT_FALSE(servers.empty());
  ASSERT_TRUE(test::WaitUntil([&] {
    Keys("^Problem Reporting Wizard$", "Return");
    return test::WaitUntil([&] { return Windows("^Problem Reporting Wizard$").empty(); }, 1500);
  }, 60000));
  // Every server ends (as Exit in its menu ends it, unless it went by
  // itself); then the user sends.
  for (const pid_t s : servers) kill(s, SIGTERM);
  ASSERT_TRUE(test::WaitUntil([&] {
    return std::none_of(servers.begin(), servers.end(), [](pid_t s) { return process::IsAlive(s); });
  }, 30000));

  std::vector<std::string> attached;
  const auto lines = Lines(ReadFile(args));
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == "--attach") attached.push_back(lines[i + 1]);
  ASSERT_FALSE(attached.empty()) << ReadFile(args);
  const std::string docs = TestPath("home/Documents/Quellix Report ");
  std::vector<std::string> names;
  for (const auto& a : attached) {
    EXPECT_EQ(a.rfind(docs, 0), 0u) << a;
    EXPECT_TRUE(fs::is_regular_file(a) && fs::file_size(a) > 0) << a;
    names.push_back(fs::path(a).filename().string());
  }
  const auto pc = std::find(names.begin(), names.end(), "Information about this PC.xml");
  ASSERT_NE(pc, names.end()) << ReadFile(args);
  std::string out;
  EXPECT_EQ(RunCapture("xmllint --noout '" + attached[pc - names.begin()] + "' 2>&1", &out), 0) << out;
}

// The first start of the installed server offline, on a desktop without a
// tray: the time-sync failure goes to the desktop's notifications and
// never stops the user with a box. Without a notification service it is
// only written out.
TEST_F(InstalledSuite, OfflineStartWithoutATrayNotifiesTheDesktop) {
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Journix Server\\Timeserver", k, true),
              reg::Status::Ok);
    k.Set("127.0.0.1:99999", reg::Value{reg::REG_NONE, {}});
    k.SetDword("", 0);
  }
  const std::string failure = "Timesync server: Unable to connect SNTP server \"127.0.0.1:99999\"";
  test::SessionBus bus;
  ASSERT_TRUE(bus.Running());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  // Boxes: any window shown but the server's own, its way in without a tray.
  auto shownWindows = [&](pid_t pid) {
    auto w = test::FindWindows(x_.Display(), {.pid = pid, .onlyVisible = true});
    std::erase_if(w, [](const test::FoundWindow& f) { return f.name == "Journix Server" || f.name.empty(); });
    return w;
  };
  {
    test::NotificationService service(bus.Address());
    ASSERT_TRUE(service.Running());
    const pid_t server = Start("journix-server", {});
    std::optional<test::Notification> got;
    ASSERT_TRUE(test::WaitUntil([&] {
      for (const auto& n : service.Notifications())
        if (n.body == failure) got = n;
      return got || !process::IsAlive(server);
    }, 90000));
    ASSERT_TRUE(got) << ReadFile(TestPath("journix-server-0.log"));
    EXPECT_EQ(got->summary, "Journix Server");
    EXPECT_EQ(got->icon, "dialog-error");
    EXPECT_EQ(got->timeoutMs, 30000);
    EXPECT_TRUE(shownWindows(server).empty());
    kill(server, SIGTERM);
    ASSERT_EQ(WaitExit(server, 30000), std::optional<int>(0));
  }
  // Shown once a day: a day later, and the service gone.
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Journix Server", k, true), reg::Status::Ok);
    k.Delete("Timesync Failure Shown");
  }
  const pid_t server = Start("journix-server", {});
  ASSERT_TRUE(test::WaitUntil([&] {
    return ReadFile(TestPath("journix-server-1.log")).find("journix-server: " + failure + "\n") != std::string::npos ||
           !process::IsAlive(server);
  }, 90000));
  EXPECT_TRUE(process::IsAlive(server)) << ReadFile(TestPath("journix-server-1.log"));
  EXPECT_TRUE(shownWindows(server).empty());
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Help > "Check for Update..." asks a local update service about every
// installed file; Install ends the player, and the installed launcher
// replaces a program and a data file and starts the player again.
TEST_F(InstalledSuite, UpdateCheckAndLauncherReplaceFiles) {
  test::ScriptedHttp service(/*tls=*/true);
  test::ScriptedHttp files;
  ServeAnUpdate(service, files);
  const pid_t player = PlayerWithExample();
  ASSERT_TRUE(process::IsAlive(player));
  ASSERT_TRUE(HelpMenu("Down Return", "^Update$")) << ReadFile(TestPath("quellix-player-0.log"));
  // Check, Download, Install: the default button each time, until the player ends.
  const bool ended = test::WaitUntil([&] {
    Keys("^Update$", "Return");
    return WaitExit(player, 1500).has_value();
  }, 150000);
  ASSERT_TRUE(ended) << ReadFile(TestPath("quellix-player-0.log"));
  // The request named every installed file, and each was found.
  const std::string body = service.LastBody();
  for (const auto& line : Lines(ReadFile(app_ + "/fileslist.txt")))
    EXPECT_NE(body.find("<FileName>" + line + "</FileName><Exists>true</Exists>"), std::string::npos) << line;

  EXPECT_TRUE(test::WaitUntil([&] {
    return ReadFile(app_ + "/quellix-recorder") == "new recorder" && ReadFile(app_ + "/review.xsl") == "new style sheet";
  }, 60000));
  // The launcher starts the player again, from the application folder.
  EXPECT_TRUE(test::WaitUntil([&] {
    const auto p = Running("quellix-player");
    return std::any_of(p.begin(), p.end(), [&](pid_t q) { return q != player; });
  }, 60000));
  EXPECT_EQ(access((app_ + "/quellix-recorder").c_str(), X_OK), 0);
}

// The first start asks for an update by itself; Install ends the player and
// the launcher starts it again without a file, in the other mode. That
// start does not ask again: the last check is the program's, whatever its mode.
TEST_F(InstalledSuite, AfterInstallTheRestartedPlayerDoesNotAskAgain) {
  test::ScriptedHttp service(/*tls=*/true);
  test::ScriptedHttp files;
  ServeAnUpdate(service, files);
  unsetenv("QX_NO_UPDATE_CHECK");
  const pid_t player = Start("quellix-player", {app_ + "/example.qxr"});
  ASSERT_TRUE(test::WaitUntil([&] { return !Windows("^Update$").empty(); }, 90000))
      << ReadFile(TestPath("quellix-player-0.log"));
  const bool ended = test::WaitUntil([&] {
    Keys("^Update$", "Return");  // Check, Download, Install
    return WaitExit(player, 1500).has_value();
  }, 150000);
  ASSERT_TRUE(ended) << ReadFile(TestPath("quellix-player-0.log"));
  EXPECT_EQ(Checks(service), 1);
  ASSERT_TRUE(test::WaitUntil([&] {
    const auto p = Running("quellix-player");
    return std::any_of(p.begin(), p.end(), [&](pid_t q) { return q != player; }) && !Windows("^Quellix Player$").empty();
  }, 90000));
  // A due check opens the window half a second after the player shows;
  // far longer passes here without one.
  EXPECT_FALSE(test::WaitUntil([&] { return !Windows("^Update$").empty() || Checks(service) > 1; }, 15000));
  EXPECT_EQ(Checks(service), 1);
  reg::Key k;
  ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player", k), reg::Status::Ok);
  std::vector<uint8_t> date;
  EXPECT_EQ(k.GetBinary("LastCheckedDate", date), reg::Status::Ok);
  for (const char* n : {"PlLastCheckedDate", "EdLastCheckedDate"}) EXPECT_FALSE(k.HasValue(n)) << n;
}

}  // namespace

namespace {

// In a new home nothing names the logging server yet: the installed player
// names the server installed beside it and starts it, so its lines are
// collected from its first start, the ones logged before the server came
// included; the server (started with -x) ends with its last client.
TEST_F(InstalledSuite, LogsAreCollectedFromTheFirstStart) {
  const std::string state = TestPath("home/.local/state");
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  {
    reg::Key k;
    std::string path;
    if (reg::Key::Open(reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server", k) == reg::Status::Ok) {
      ASSERT_NE(k.GetString("Installation Path", path), reg::Status::Ok) << path;
    }
  }
  const pid_t player = PlayerWithExample();
  ASSERT_TRUE(process::IsAlive(player)) << ReadFile(TestPath("quellix-player-0.log"));
  ASSERT_TRUE(test::WaitUntil([&] { return !Running("journix-server").empty(); }, 60000))
      << "no server was started";
  kill(player, SIGTERM);
  ASSERT_EQ(WaitExit(player, 60000), std::optional<int>(128 + SIGTERM)) << ReadFile(TestPath("quellix-player-0.log"));
  EXPECT_TRUE(test::WaitUntil([&] { return Running("journix-server").empty(); }, 60000))
      << "the server outlived its last client";

  reg::Key k;
  ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server", k), reg::Status::Ok);
  std::string path;
  EXPECT_EQ(k.GetString("Installation Path", path), reg::Status::Ok);
  EXPECT_EQ(path, app_ + "/journix-server");
  std::vector<std::string> sessions;
  for (const auto& e : fs::recursive_directory_iterator(state))
    if (e.is_regular_file() && e.path().string().find("/LogSessions/") != std::string::npos)
      sessions.push_back(e.path().string());
  ASSERT_EQ(sessions.size(), 1u);
  const std::string text = ReadFile(sessions[0]);
  EXPECT_NE(text.find("quellix-player"), std::string::npos) << text.substr(0, 2000);
  // The start's first lines, logged long before the server could attach.
  const size_t first = text.find("<msg ");
  ASSERT_NE(first, std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find(">ZoHtmlHelp::ZoHtmlHelp</msg>", first), std::string::npos) << text.substr(first, 2000);
  EXPECT_LT(text.find(">ZoHtmlHelp::ZoHtmlHelp</msg>", first), text.find(">ShowSplash</msg>", first));
  EXPECT_NE(text.find("signal 15: the program ends"), std::string::npos) << text.substr(0, 4000);
}

// A prefix made under umask 002 is group-writable for the user's own
// private group only: the server installed there is still named and
// started by the installed player.
TEST_F(InstalledSuite, ServerOfAPrefixMadeUnderUmask002Starts) {
  const passwd* pw = getpwuid(getuid());
  const group* gr = pw ? getgrgid(pw->pw_gid) : nullptr;
  bool privateGroup = gr && std::string(gr->gr_name) == pw->pw_name;
  for (char** m = gr ? gr->gr_mem : nullptr; m && *m; ++m) privateGroup = privateGroup && std::string(*m) == pw->pw_name;
  if (!privateGroup) GTEST_SKIP() << "this user has no private group: a group-writable prefix is rightly refused";
  prefix_ = TestPath("umask002-prefix");
  app_ = prefix_ + "/lib/quellix";
  std::string out;
  ASSERT_EQ(RunCapture("umask 002 && '" QX_CMAKE "' --install '" QX_BUILD_DIR "' --prefix '" + prefix_ + "' 2>&1", &out),
            0)
      << out;
  struct stat st {};
  ASSERT_EQ(::stat(app_.c_str(), &st), 0);
  ASSERT_TRUE(st.st_mode & S_IWGRP) << "the prefix was made group-writable";
  const pid_t player = PlayerWithExample();
  ASSERT_TRUE(process::IsAlive(player)) << ReadFile(TestPath("quellix-player-0.log"));
  EXPECT_TRUE(test::WaitUntil([&] { return !Running("journix-server").empty(); }, 60000)) << "no server was started";
  reg::Key k;
  ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server", k), reg::Status::Ok);
  std::string path;
  EXPECT_EQ(k.GetString("Installation Path", path), reg::Status::Ok);
  EXPECT_EQ(path, app_ + "/journix-server");
}

// A player that ends before the server it started has attached (held here
// by the server's diagnostic-mode box) waits for it: its last lines reach
// the session all the same. An export switch without its movie is a wrong
// command line.
TEST_F(InstalledSuite, LinesOutlastALateServer) {
  const std::string state = TestPath("home/.local/state");
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Journix Server", k, true), reg::Status::Ok);
    k.SetDword("Internal Logging Enabled", 1);
  }
  const pid_t player = Start("quellix-player", {"/v"});
  ASSERT_TRUE(test::WaitUntil([&] { return !Windows("^Journix Diagnostic Mode$").empty(); }, 90000))
      << "the server did not start";
  // "File not found", then "Invalid file format or wrong command line parameter".
  // The second box has the main window's title: each of them gets the key.
  // Both are waited for: on a busy machine the second comes late.
  std::set<std::string> boxes;
  ASSERT_TRUE(test::WaitUntil([&] {
    for (const std::string& w : Windows("^(Open File|Quellix Player)$")) {
      boxes.insert(w);
      X("xdotool windowfocus --sync " + w + " key Return");
    }
    return boxes.size() >= 2 && Windows("^(Open File|Quellix Player)$").empty();
  }, 90000)) << ReadFile(TestPath("quellix-player-0.log"));
  EXPECT_FALSE(Windows("^Journix Diagnostic Mode$").empty());
  ASSERT_TRUE(Keys("^Journix Diagnostic Mode$", "Return"));
  EXPECT_EQ(WaitExit(player, 60000), std::optional<int>(2)) << ReadFile(TestPath("quellix-player-0.log"));
  EXPECT_TRUE(test::WaitUntil([&] { return Running("journix-server").empty(); }, 60000))
      << "the server outlived its last client";
  std::string text;
  for (const auto& e : fs::recursive_directory_iterator(state))
    if (e.is_regular_file() && e.path().string().find("/LogSessions/quellix-player/") != std::string::npos)
      text += ReadFile(e.path().string());
  EXPECT_NE(text.find(">ZoHtmlHelp::ZoHtmlHelp</msg>"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("Exit, invalid file format or wrong command line parameter</msg>"), std::string::npos)
      << text.substr(0, 2000);
  EXPECT_NE(text.find(">MyMain Exit with 2</msg>"), std::string::npos) << text.substr(0, 2000);
}

}  // namespace
