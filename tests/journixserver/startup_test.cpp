// The server program's start-up: command-line switches, one server per
// user, the hand-over to a newer build, and who may ask for either.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "journixserver/startup.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winmsg.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using namespace jxtest;
using qx::winmsg::FindWindow;

namespace {

std::optional<qx::winmsg::WindowRef> WaitWindow(pid_t pid) {
  std::optional<qx::winmsg::WindowRef> found;
  qx::test::WaitUntil([&] {
    for (const auto& w : qx::winmsg::EnumWindows("JOURNIXSERVER", "Journix Server"))
      if (w.pid == pid) found = w;
    return found.has_value();
  });
  return found;
}

int RunServer(const std::string& args, std::string* out) {
  return qx::test::RunCapture(std::string(JX_SERVER) + " " + args + " 2>&1", out);
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUserDword("Enable Timesync", 0); }
};

TEST_F(StartupTest, CommandLineTable) {
  struct Case {
    std::string args;
    int exitCode;
    std::string output;  // a text the run must print, or ""
  } cases[] = {
      {"-a /opt/app/Editor", 1, "problem-report wizard is not available"},
      {"-A /opt/app/Editor", 1, "problem-report wizard is not available"},
      {"-m /opt/app/Editor", 1, "problem-report wizard is not available"},
      {"-a", 1, ""},
      {"-cE /opt/app/Editor", 1, ""},
      {"-ce /opt/app/Editor", 1, "Diagnostic logging for Editor is currently ON.\nDo you want to turn OFF logging for Editor ?"},
      {"-xyz", 0, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(RunServer(c.args, &out), c.exitCode) << c.args << "\n" << out;
    if (!c.output.empty()) { EXPECT_NE(out.find(c.output), std::string::npos) << c.args << "\n" << out; }
  }
  // -ce answered Yes (the default button): the key was made and logging turned off.
  qx::reg::Key k;
  ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server\\Clients\\Editor", k),
            qx::reg::Status::Ok);
  uint32_t v = 9;
  EXPECT_EQ(k.GetDword("Enable Logging", v), qx::reg::Status::Ok);
  EXPECT_EQ(v, 0u);

  // Developer mode sends directly: with no sessions it says so.
  qx::reg::Key m;
  qx::reg::Key::Open(qx::reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server", m, true);
  m.SetDword("Modes", 2);
  std::string out;
  EXPECT_EQ(RunServer("-a /opt/app/Editor", &out), 1);
  EXPECT_NE(out.find("No log sessions to send"), std::string::npos) << out;
}

TEST_F(StartupTest, BadSwitchStartsTheServerAndWmCloseEndsIt) {
  const pid_t server = StartServer({"-q"});
  auto w = WaitWindow(server);
  ASSERT_TRUE(w);
  EXPECT_TRUE(qx::winmsg::PostMessage(*w, qx::winmsg::WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitExit(server, 30000), std::optional<int>(0));
}

// A signal to end goes the way of a close: the clean-up runs (its last
// line in the internal log) and the exit code is the loop's, not the signal's.
TEST_F(StartupTest, SignalsEndThroughTheMainLoop) {
  SetUserDword("Internal Logging Enabled", 1);
  const std::string log = SessionDir() + "journixserver.log";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ::unlink(log.c_str());
    const pid_t server = StartServer({});
    auto w = WaitWindow(server);
    ASSERT_TRUE(w) << sig;
    ASSERT_EQ(kill(server, sig), 0);
    EXPECT_EQ(WaitExit(server, 30000), std::optional<int>(0)) << sig;
    const std::string text = qx::test::ReadFile(log);
    EXPECT_NE(text.find("Signal " + std::to_string(sig) + ": closing"), std::string::npos) << sig;
    EXPECT_NE(text.find("Exit program"), std::string::npos) << sig;
  }
}

TEST_F(StartupTest, SameVersionStaysNewerBuildTakesOver) {
  const pid_t first = StartServer({});
  auto w = WaitWindow(first);
  ASSERT_TRUE(w);
  const pid_t second = StartServer({});
  EXPECT_EQ(WaitExit(second, 30000), std::optional<int>(0));
  EXPECT_EQ(kill(first, 0), 0);
  EXPECT_TRUE(FindWindow("JOURNIXSERVER", "Journix Server"));

  const pid_t newer = StartServer({}, JX_NEWER_SERVER);
  EXPECT_EQ(WaitExit(first, 30000), std::optional<int>(0));
  auto nw = WaitWindow(newer);
  ASSERT_TRUE(nw);
  // The older build, started again, gives way to the newer one.
  const pid_t again = StartServer({});
  EXPECT_EQ(WaitExit(again, 30000), std::optional<int>(0));
  EXPECT_TRUE(qx::winmsg::PostMessage(*nw, qx::winmsg::WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitExit(newer, 30000), std::optional<int>(0));
}

// The clients start the server its settings name, so a server names
// itself only when no other user can change its file; a copy others could
// replace leaves the name as it was and says why.
TEST_F(StartupTest, OnlyAServerNobodyElseCanChangeNamesItself) {
  SetUserDword("Internal Logging Enabled", 1);
  const std::string open = qx::test::TestPath("open");
  ASSERT_TRUE(qx::paths::MakeDirs(open));
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string copy = open + "/journix-server";
  std::filesystem::copy_file(JX_SERVER, copy);
  qx::reg::Key m;
  ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server", m, true),
            qx::reg::Status::Ok);
  const std::string before = "/opt/quellix/journix-server";
  ASSERT_EQ(m.SetString("Installation Path", before), qx::reg::Status::Ok);
  for (const auto& [program, named] : {std::pair<std::string, std::string>{copy, before}, {JX_SERVER, JX_SERVER}}) {
    SCOPED_TRACE(program);
    const pid_t server = StartServer({}, program);
    auto w = WaitWindow(server);
    ASSERT_TRUE(w);
    EXPECT_TRUE(qx::winmsg::PostMessage(*w, qx::winmsg::WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitExit(server, 30000), std::optional<int>(0));
    std::string value;
    EXPECT_EQ(m.GetString("Installation Path", value), qx::reg::Status::Ok);
    EXPECT_EQ(value, named);
    // Each start begins the internal log anew.
    const std::string why = "Installation Path is not set to " + copy + ": " + open + " may be changed by other users";
    EXPECT_EQ(qx::test::ReadFile(SessionDir() + "journixserver.log").find(why) != std::string::npos, program == copy);
  }
}

TEST_F(StartupTest, AnotherUserCanNeitherHandOverNorClose) {
  const pid_t server = StartServer({});
  auto w = WaitWindow(server);
  ASSERT_TRUE(w);
  // Let the other user reach the socket at all, so that the server's own check is what refuses.
  chmod(qx::test::TestDir().c_str(), 0755);
  chmod(qx::test::TestPath("run").c_str(), 0755);
  chmod(qx::test::TestPath("run/winmsg").c_str(), 0755);
  chmod(w->endpoint.c_str(), 0666);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    auto r = qx::winmsg::SendMessage(*w, jx::WM_ZOLOGSERVER_NEW_SERVER_REQUEST, 0x7FFF0000, 0, 5000);
    if (!r) _exit(11);
    if (*r != 0) _exit(12);
    if (!qx::winmsg::PostMessage(*w, qx::winmsg::WM_CLOSE, 0, 0)) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Messages are handled in order: once this answer is back, the refused close was handled too.
  qx::winmsg::Peer peer;
  auto r = qx::winmsg::SendMessage(*w, jx::WM_ZOLOGSERVER_NEW_SERVER_REQUEST, 0, 0, 5000, &peer);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(peer.pid, server);
  EXPECT_EQ(kill(server, 0), 0);
  EXPECT_TRUE(qx::winmsg::PostMessage(*w, qx::winmsg::WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitExit(server, 30000), std::optional<int>(0));
}

// The program copied into a folder of its own that every user can enter:
// the checkout may lie under a folder only its owner can enter, as a
// `mktemp -d` clone does, and then another user cannot start the build's
// program. The folder goes with the copy.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& program) {
    std::string pattern = "/tmp/qxprogram-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    const std::string copy = dir_ + "/" + std::filesystem::path(program).filename().string();
    std::error_code ec;
    if (chmod(dir_.c_str(), 0755) != 0 || !std::filesystem::copy_file(program, copy, ec) ||
        chmod(copy.c_str(), 0755) != 0)
      return;
    path_ = copy;
  }
  ~ProgramCopy() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }  // "" when the copy failed

 private:
  std::string dir_, path_;
};

// Without XDG_RUNTIME_DIR the runtime folder is "corvane-<uid>" in the
// shared temporary folder. Planted there by someone else (a folder of
// another user, a link, a file) it is refused: the server says why in a
// box, not only on stderr, and ends with an error status.
TEST(StartupRefusal, PlantedRuntimeFolderIsShownAndAnError) {
  if (getuid() != 0) GTEST_SKIP() << "needs a second user to plant for";
  // A user of our own making, so that no real user's folder is touched.
  const uid_t uid = 40000 + static_cast<uid_t>(getpid() % 20000);
  const std::string dir = "/tmp/corvane-" + std::to_string(uid);
  const ProgramCopy server(JX_SERVER);
  ASSERT_NE(server.path(), "");
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  } cases[] = {
      {"another user's", [&] { ASSERT_EQ(mkdir(dir.c_str(), 0700), 0); }, "belongs to user 0"},
      {"link", [&] { ASSERT_EQ(symlink("/tmp", dir.c_str()), 0); }, "is a link"},
      {"file", [&] { ASSERT_TRUE(qx::test::WriteFile(dir, "x")); }, "is not a folder"},
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("QX_RUNTIME_DIR=", 0) != 0 && v.rfind("DISPLAY=", 0) != 0 &&
        v.rfind("ASAN_OPTIONS=", 0) != 0)
      env.push_back(v);
  }
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  for (const Case& c : cases) {
    ::rmdir(dir.c_str());
    ::unlink(dir.c_str());
    c.plant();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(90);
      char* argv[] = {const_cast<char*>(server.path().c_str()), nullptr};
      execve(server.path().c_str(), argv, envp.data());
      _exit(91);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), jx::kStartupRefused) << c.what << "\n" << text;
    // The box's text, as the headless program shows a box: "[caption] text".
    EXPECT_NE(text.find("[Journix Server] The folder " + dir + " " + c.reason +
                        "; it is not used. Remove it and start again."),
              std::string::npos)
        << c.what << "\n" << text;
  }
  ::rmdir(dir.c_str());
  ::unlink(dir.c_str());
}

// A link planted in place of a file in the runtime folder is never
// followed: the server names it in its box and ends with an error status,
// and the file the link names is not made.
TEST(StartupRefusal, PlantedLinkInTheRuntimeFolderIsShown) {
  const std::string xdg = qx::test::TestPath("planted-xdg"), dir = xdg + "/corvane",
                    victim = qx::test::TestPath("victim");
  ASSERT_TRUE(qx::paths::MakeDirs(dir, 0700));
  ASSERT_EQ(chmod(xdg.c_str(), 0700), 0);
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/kernel.guard").c_str()), 0);
  std::string text;
  const int rc = qx::test::RunCapture("env -u QX_RUNTIME_DIR -u DISPLAY XDG_RUNTIME_DIR='" + xdg +
                                          "' ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen '" JX_SERVER "' 2>&1",
                                      &text);
  EXPECT_EQ(rc, jx::kStartupRefused) << text;
  EXPECT_NE(text.find("[Journix Server] The file " + dir +
                      "/kernel.guard is a link; it is not used. Remove it and start again."),
            std::string::npos)
      << text;
  EXPECT_FALSE(std::filesystem::exists(victim));
}

TEST(NewServerRequest, VersionComparison) {
  const jx::ServerVersion ours{1, 2, 3, 4};
  struct Case {
    uintptr_t w;
    intptr_t l;
    int answer;
  } cases[] = {
      {(1u << 16) | 2, (3 << 16) | 4, 0},  // equal: the running server stays
      {(1u << 16) | 2, (3 << 16) | 5, 1},  // newer build
      {(1u << 16) | 2, (4 << 16) | 0, 1},  // newer release
      {(1u << 16) | 1, (9 << 16) | 9, 0},  // older minor
      {(2u << 16) | 0, 0, 1},              // newer major
      {0xFFFF0000u, 0, 0},                 // compared as signed: negative is older
      {(1u << 16) | 2, static_cast<intptr_t>(0xFFFF0000u), 1},  // low words unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(jx::AnswerNewServerRequest(ours, c.w, c.l), c.answer) << std::hex << c.w << " " << c.l;
}

}  // namespace
