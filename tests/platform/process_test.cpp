/*
 * Checks the process layer against real programs such as /bin/sh and sleep. This covers Start with
 * a working folder, extra environment and detached mode, Wait with and without a timeout, IsAlive,
 * ListProcesses and RunForOutput. Exit codes follow the shell rule of 128 plus the signal number
 * for a signalled program. Every child that is not detached is waited for or killed within its
 * test.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/common/paths.h"
#include "tests/support/test_env.h"

using namespace qx::process;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(Process, ExitCodesOfEndedAndSignalledPrograms) {
  pid_t p = Start({"/bin/sh", "-c", "exit 7"});
  ASSERT_GT(p, 0);
  EXPECT_EQ(Wait(p), 7);
  // Wait reaps the child, so a second Wait on the same pid finds no child and gives nullopt.
  EXPECT_EQ(Wait(p), std::nullopt);  // already reaped: no longer our child

  p = Start({"sleep", "30"});  // found on PATH
  ASSERT_GT(p, 0);
  auto t0 = steady_clock::now();
  // A 60 ms timeout returns nullopt without reaping, so the program is still alive afterwards.
  EXPECT_EQ(Wait(p, 60), std::nullopt);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(55));
  EXPECT_TRUE(IsAlive(p));
  kill(p, SIGTERM);
  // SIGTERM (15) gives 143.
  EXPECT_EQ(Wait(p, 5000), 128 + SIGTERM);

  // Pid 1 is never our child, so even a zero wait gives nullopt.
  EXPECT_EQ(Wait(1, 0), std::nullopt);  // not our child
}

TEST(Process, AFailedExecIsReportedToTheCaller) {
  errno = 0;
  // A failed exec makes Start return -1 with errno set from the child's exec: ENOENT for a missing
  // path or a name not on PATH, and EACCES for a file that is not executable.
  EXPECT_EQ(Start({"/nonexistent/quellix-player"}), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Start({"no-such-program-anywhere"}), -1);
  EXPECT_EQ(errno, ENOENT);
  std::string script = qx::test::TestPath("not-executable");
  ASSERT_TRUE(qx::test::WriteFile(script, "#!/bin/sh\nexit 0\n"));
  EXPECT_EQ(Start({script}), -1);
  EXPECT_EQ(errno, EACCES);
  StartOptions detached;
  detached.detached = true;
  // Detached starts report a failed exec the same way.
  EXPECT_EQ(Start({"/nonexistent/x"}, detached), -1);
  EXPECT_EQ(errno, ENOENT);
  StartOptions badDir;
  badDir.workingDir = qx::test::TestPath("missing-dir");
  // A missing working folder and an empty argument list each make Start return -1.
  EXPECT_EQ(Start({"/bin/true"}, badDir), -1);
  EXPECT_EQ(Start({}), -1);
}

TEST(Process, ArgumentsReachTheChildVerbatim) {
  std::vector<std::string> args = {"a b",    "\"quoted\"", "back\\slash\\", "$HOME", "*",
                                   "; rm x", "",           "tab\there",      "'single'"};
  std::string out = qx::test::TestPath("args");
  // For sh -c, the first argument after the script is $0, here the output path. Each argument is
  // written with a trailing NUL, so the empty one shows as a lone NUL.
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0\"", out};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t p = Start(argv);
  ASSERT_GT(p, 0);
  ASSERT_EQ(Wait(p), 0);
  std::string expect;
  for (const std::string& a : args) expect += a + '\0';
  EXPECT_EQ(qx::test::ReadFile(out), expect);
}

TEST(Process, WorkingFolderEnvironmentAndDetachedStart) {
  std::string dir = qx::test::TestPath("work");
  ASSERT_TRUE(qx::paths::MakeDirs(dir));
  StartOptions o;
  o.workingDir = dir;
  o.extraEnv = {"QX_PROBE=x y", "HOME=/elsewhere"};
  // The relative "out" lands in the working folder, and extraEnv overrides the inherited HOME.
  pid_t p = Start({"/bin/sh", "-c", "printf '%s|%s|%s' \"$PWD\" \"$QX_PROBE\" \"$HOME\" > out"}, o);
  ASSERT_GT(p, 0);
  ASSERT_EQ(Wait(p), 0);
  EXPECT_EQ(qx::test::ReadFile(dir + "/out"), dir + "|x y|/elsewhere");

  // A detached program is not our child and runs in a session of its own.
  o.detached = true;
  // Writing pid.tmp and then renaming it means the reader never sees a partial pid. The pid must
  // equal the one Start returned.
  pid_t d = Start({"/bin/sh", "-c", "echo $$ > pid.tmp; mv pid.tmp pid; sleep 0.3"}, o);
  ASSERT_GT(d, 0);
  std::string pid;
  for (int i = 0; i < 400 && pid.empty(); ++i) {
    pid = qx::test::ReadFile(dir + "/pid");
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(pid, std::to_string(d) + "\n");
  // The detached program runs in its own session and cannot be waited for. It is polled with
  // IsAlive for up to 3 s until it ends by itself.
  EXPECT_NE(getsid(d), getsid(0));
  EXPECT_EQ(Wait(d, 0), std::nullopt);
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = !IsAlive(d);
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_TRUE(ended);
}

TEST(Process, AliveUntilEndedEvenBeforeItIsReaped) {
  EXPECT_TRUE(IsAlive(OwnPid()));
  EXPECT_EQ(OwnPid(), getpid());
  // Zero and -1 are never alive.
  EXPECT_FALSE(IsAlive(0));
  EXPECT_FALSE(IsAlive(-1));
  pid_t p = Start({"sleep", "30"});
  ASSERT_GT(p, 0);
  EXPECT_TRUE(IsAlive(p));
  kill(p, SIGKILL);
  bool dead = false;
  for (int i = 0; i < 400 && !dead; ++i) {
    // A killed child counts as ended before it is reaped; Wait still reaps it afterwards.
    dead = !IsAlive(p);  // a zombie, not yet waited for
    if (!dead) std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_TRUE(dead);
  EXPECT_EQ(Wait(p), 128 + SIGKILL);
  EXPECT_FALSE(IsAlive(p));
}

TEST(Process, ListFindsOurselvesAndOurChild) {
  pid_t child = Start({"sleep", "30"});
  ASSERT_GT(child, 0);
  bool self = false, kid = false;
  for (const ProcessInfo& pi : ListProcesses()) {
    if (pi.pid == getpid()) {
      self = true;
      EXPECT_EQ(pi.exe, qx::paths::ProgramPath());
      // The listed name is at most 15 characters, so our own is the program file name cut to that
      // length.
      EXPECT_EQ(pi.name, qx::paths::ProgramFileName().substr(0, 15));
    }
    if (pi.pid == child) {
      kid = true;
      EXPECT_EQ(qx::paths::BaseName(pi.exe), "sleep");
      EXPECT_EQ(pi.name, "sleep");
    }
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(kid);
  kill(child, SIGKILL);
  (void)Wait(child);  // reaps the killed child
}

TEST(Process, RunForOutputTakesStandardOutputOfASuccessfulRun) {
  // Only standard output is kept; standard error is dropped.
  EXPECT_EQ(RunForOutput({"/bin/sh", "-c", "printf 'a b\\n'; echo err >&2"}, 20000), std::string("a b\n"));
  // Output larger than a pipe's buffer is read while the program runs.
  EXPECT_EQ(RunForOutput({"head", "-c", "300000", "/dev/zero"}, 20000).value_or("").size(), 300000u);
  // A non-zero exit gives nullopt even when output was written, as does a program that cannot be
  // started.
  EXPECT_EQ(RunForOutput({"/bin/sh", "-c", "echo partial; exit 3"}, 20000), std::nullopt);
  EXPECT_EQ(RunForOutput({"no-such-program-anywhere"}, 20000), std::nullopt);
  // A program that outlasts its time is ended, not waited for.
  const auto t0 = steady_clock::now();
  // With a 300 ms limit, the 60 s sleep is ended; the 30 s bound shows it was not waited out.
  EXPECT_EQ(RunForOutput({"sleep", "60"}, 300), std::nullopt);
  EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(30));
}
