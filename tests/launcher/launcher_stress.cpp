// Threads of the update path under load (and ThreadSanitizer): the launch
// thread reporting through Synchronize while the main thread waits, stops
// asked for mid-way, and a download stopped from another thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "diagnostics/update/download.h"
#include "launcher/launchthread.h"
#include "platform/process/process.h"
#include "platform/thread/thread.h"
#include "tests/support/test_env.h"
#include "tests/support/update/scripted_http.h"
#include "tests/support/wait.h"

using namespace qx::launcher;
using qx::test::TestPath;

namespace {

// Drains the synchronise queue until pred holds (20 s at most).
bool DrainUntil(const std::function<bool()>& pred) {
  return qx::test::WaitUntil(pred, 20000, [] { qx::thread::DrainSynchronizeQueue(); });
}

}  // namespace

TEST(LauncherStress, LaunchThreadReportsAndStops) {
  unsetenv("DISPLAY");
  const std::string waiter = TestPath("waiter.sh");
  ASSERT_TRUE(qx::test::WriteFile(waiter, "#!/bin/sh\nexec sleep 30\n"));
  ::chmod(waiter.c_str(), 0755);
  for (int round = 0; round < 20; ++round) {
    const int kind = round % 3;  // 0 ends at once, 1 missing, 2 stopped by us
    const std::string program = kind == 0 ? "/bin/true" : kind == 1 ? TestPath("missing") : waiter;
    std::vector<int> codes;  // main thread only
    auto t = std::make_unique<LaunchThread>(program, [&](int code) { codes.push_back(code); });
    t->Start();
    if (kind == 2) {
      ASSERT_TRUE(DrainUntil([&] { return t->ChildPid() > 0; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(round));
      t->Terminate();
    }
    ASSERT_TRUE(DrainUntil([&] { return !codes.empty() && codes.back() == kLaunchDone; })) << round;
    t->WaitFor();
    if (kind == 1) EXPECT_EQ(codes, (std::vector<int>{kFileMissing, kLaunchDone}));
    else EXPECT_EQ(codes, std::vector<int>{kLaunchDone});
    if (const pid_t child = t->ChildPid(); child > 0) {
      ::kill(child, SIGKILL);
      (void)qx::process::Wait(child, 20000);  // reaps the killed child; its status tells nothing
    }
  }
}

TEST(LauncherStress, DownloadStoppedFromAnotherThread) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  ASSERT_TRUE(qx::test::WriteFile(http.Files() + "/p.zip", std::string(16384 * 40, 'z')));
  for (int round = 0; round < 6; ++round) {
    std::atomic<bool> cancel{false};
    std::atomic<int> result{-1};
    std::thread worker([&] {
      int second = 0;
      result = qx::update::DownloadUrlToFile(http.Url("/slow/p.zip"), TestPath("o.zip"), nullptr, nullptr, &second,
                                             &cancel);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 50 * round));
    cancel = true;
    worker.join();
    EXPECT_EQ(result.load(), qx::update::kIncomplete) << round;
  }
}
