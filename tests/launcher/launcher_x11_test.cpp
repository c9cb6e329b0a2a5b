// The launcher end to end on our own Xvfb: a program asks for an update and
// ends; the launcher waits for it, applies the package, removes the package
// folder and starts the program again, closing once its window shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/common/paths.h"
#include "platform/process/process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "tests/support/x11/x_server.h"

using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

TEST(LauncherEndToEnd, AppliesThePackageAndStartsTheProgramAgain) {
  if (!qx::test::HaveProgram("Xvfb")) GTEST_SKIP() << "no Xvfb";
  qx::test::XServer x;
  ASSERT_TRUE(x.Start()) << x.Error();
  // Qt and fontconfig keep caches to the end: no leak report from the children.
  const std::vector<std::string> env = {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0"};

  const std::string app = TestPath("app");
  ASSERT_TRUE(qx::paths::MakeDirs(app, 0755));
  ASSERT_EQ(qx::test::RunCapture(std::string("cp -p ") + QX_LAUNCH_HELPER + " " + app + "/quellix-player"), 0);
  WriteFile(app + "/data.txt", "v1");

  const std::string pkg = TestPath("tmp/qx-update-e2e/~ZoQuellix");
  ASSERT_TRUE(qx::paths::MakeDirs(pkg + "/files/AppPath", 0700));
  WriteFile(pkg + "/basedir.txt", "files\r\n");
  WriteFile(pkg + "/newfiles.txt", "quellix-player\r\n%apppath%\\data.txt\r\n");
  ASSERT_EQ(qx::test::RunCapture(std::string("cp ") + QX_LAUNCH_HELPER + " " + pkg + "/files/quellix-player"), 0);
  WriteFile(pkg + "/files/AppPath/data.txt", "v2");

  // The program that asks for the update: shows its window, then ends.
  qx::process::StartOptions opts;
  opts.extraEnv = env;
  const pid_t caller = qx::process::Start({app + "/quellix-player"}, opts);
  ASSERT_GT(caller, 0);
  ASSERT_TRUE(qx::test::WaitUntil([&] { return ReadFile(app + "/start.log") == "started v1\n"; }, 30000));

  const pid_t launcher = qx::process::Start(
      {QX_LAUNCHER, "-update", pkg, "-pid", std::to_string(caller), "-apppath", app + "/quellix-player"}, opts);
  ASSERT_GT(launcher, 0);
  const auto ended = qx::process::Wait(launcher, 90000);
  if (!ended) kill(launcher, SIGKILL);
  (void)qx::process::Wait(caller, 20000);  // reaps the caller; the launcher ended it or left it
  EXPECT_TRUE(ended.has_value()) << "the launcher did not close";
  // Started again, from the new files.
  EXPECT_TRUE(qx::test::WaitUntil([&] { return ReadFile(app + "/start.log") == "started v1\nstarted v2\n"; }, 30000))
      << ReadFile(app + "/start.log");
  EXPECT_EQ(ReadFile(app + "/data.txt"), "v2");
  struct stat st {};
  ASSERT_EQ(::stat((app + "/quellix-player").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(Exists(pkg));
  EXPECT_FALSE(Exists(TestPath("tmp/qx-update-e2e")));
}
