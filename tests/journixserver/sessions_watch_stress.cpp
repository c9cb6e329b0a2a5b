// The session-folder watch while files come and go under it: every list it
// hands over is whole, and it starts and stops cleanly many times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "journixserver/sessions_watch.h"
#include "journixserver/settings.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/test_env.h"

using namespace jxtest;
namespace fs = std::filesystem;

namespace {

// Session file text where only the app name changes. The folder, start time and single message
// count are fixed, so the writer's five folders differ only in name and app.
std::string SessionText(const std::string& app) {
  return "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000001\" errs=\"0000000000\" />\r\n<header app=\"" + app +
         "\" dir=\"/opt\" id=\"0x00000001\" start=\"13.12.2026 10:00:00.000000\" desc=\"\" tname=\"\" mname=\"\" "
         "pname=\"\" />\r\n</logsession>\r\n";
}

TEST(SessionsWatchStress, ListsStayWholeWhileFilesChange) {
  SetUserDword("Enable Timesync", 0);
  jx::InitCoreRegistryKeys(nullptr);
  const std::string root = jx::GetSessionDir();
  fs::create_directories(root + "Fixed");
  qx::test::WriteFile(root + "Fixed/Session.txt", SessionText("Fixed"));
  // The writer keeps rewriting Session.txt in P0 to P4, and on every third pass it removes the
  // folder two ahead. For example, pass 0 writes P0 and removes P2, and pass 3 writes P3 and
  // removes P0. It never touches Fixed, so every whole list must contain Fixed's Session.txt.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const std::string d = root + "P" + std::to_string(i % 5);
      std::error_code ec;
      fs::create_directories(d, ec);
      qx::test::WriteFile(d + "/Session.txt", SessionText("P" + std::to_string(i % 5)));
      if (i % 3 == 0) fs::remove_all(root + "P" + std::to_string((i + 2) % 5), ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::mutex mu;
  std::atomic<int> lists{0};
  // Starts true and is only ever ANDed, so a single list without Fixed makes the test fail.
  bool sawFixed = true;
  for (int round = 0; round < 10; ++round) {
    jx::SessionsWatch w;
    // Each round builds a fresh watch, waits up to 30 seconds for two lists beyond the count at
    // its start, then stops it, so start and stop run ten times against the changing folders.
    const int before = lists;
    ASSERT_TRUE(w.Start(root, [&](jx::SessionList l) {
      bool fixed = false;
      for (const auto& d : l) fixed |= d.program == "Fixed" && d.path == root + "Fixed/Session.txt";
      std::lock_guard<std::mutex> lock(mu);
      sawFixed = sawFixed && fixed;
      ++lists;
    }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lists < before + 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.Stop();
    EXPECT_GE(lists, before + 2);
  }
  // The writer stops only after the last watch has stopped, and it is joined before sawFixed is
  // read under the lock.
  stop = true;
  writer.join();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_TRUE(sawFixed);
}

}  // namespace
