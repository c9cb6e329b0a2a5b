// The reader thread drains a busy device while the user-interface thread
// adds bookmarks, clicks, pauses and continues: every record must arrive
// whole, in one piece of the streams, and the movie must still replay to
// the device's screen.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/input/input.h"
#include "tests/recorder/recorder_fixture.h"

using namespace qx::test;
using qx::recorder::ZoCapturer;
using qx::recorder::RecordingOptions;

TEST(CaptureStress, ReaderAgainstBookmarksClicksAndPauses) {
  std::string script = "screen 96 64\nring 40000\n";
  const int n = 600;
  for (int i = 0; i < n; ++i) {
    int x = (i * 13) % 80, y = (i * 7) % 50;
    char line[96];
    snprintf(line, sizeof line, "draw %d %d %d %d %06X\n", x, y, x + 3 + i % 13, y + 3 + i % 11, 0x030507 * i);
    script += line;
    if (i % 50 == 0) script += "wait 2\nmove " + std::to_string(i % 90) + " 5\n";
  }
  ScriptRun run;
  int bookmarks = 0, clicks = 0, calls = 0;
  run.during = [&](ZoCapturer& c) {
    ++calls;
    c.AddBookmark("mark " + std::to_string(bookmarks), calls % 2);
    ++bookmarks;
    qx::input::MouseData md{calls % 90, 3, 0};
    if (!c.Paused()) {
      c.MouseHookProc(0, 513, md);
      ++clicks;
    }
    if (calls % 5 == 0) (void)(c.Paused() ? c.Continue() : c.Pause());  // either may find nothing to do
    if (c.Device()->RecordsWritten() >= uint64_t(n + n / 50) + clicks) {
      if (c.Paused()) (void)c.Continue();  // the stress checks the movie, not this call
      run.Grab(c);
      c.Stop(true);
    }
  };
  ASSERT_TRUE(run.Run(script));
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  int seenMarks = 0, seenClicks = 0, images = 0;
  for (const auto& a : m.actions) {
    seenMarks += a.Type() == 9;
    seenClicks += a.Type() == 23;
    images += a.Type() == 3;
  }
  EXPECT_EQ(seenMarks, bookmarks);
  EXPECT_EQ(seenClicks, clicks);
  EXPECT_GE(images, n);
  EXPECT_EQ(m.DelaySum(), m.length);
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(RenderLastFrame(run.movie, w, h, px));
  EXPECT_EQ(px, run.screen);
}

// Rotations while the reader drains a small, busy ring: every drawing the
// device sent is in exactly one part, and every part is a whole movie.
TEST(CaptureStress, RotationsAgainstTheReader) {
  std::string script = "screen 96 64\nring 40000\ntag 7\n";
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    int x = (i * 11) % 80, y = (i * 5) % 50;
    char line[96];
    snprintf(line, sizeof line, "draw %d %d %d %d %06X\n", x, y, x + 4 + i % 9, y + 4 + i % 7, 0x070503 * i);
    script += line;
    if (i % 20 == 0) script += "wait 10\n";
  }
  ScriptRun run;
  run.movie = TestPath("st-1-1-2000-00-00.qxr");
  int calls = 0;
  std::string last;
  run.setup = [](RecordingOptions& o) { o.keepLastCount = 100000; };
  run.during = [&](ZoCapturer& c) {
    ++calls;
    c.AddBookmark("m", false);
    if (calls % 3 == 0) c.BackupMovieFile("");
    if (calls % 7 == 0) (void)(c.Paused() ? c.Continue() : c.Pause());  // either may find nothing to do
    if (calls >= 30 && calls % 3 == 1 && c.Device()->RecordsWritten() >= uint64_t(n)) {
      if (c.Paused()) (void)c.Continue();  // the stress checks the movie, not this call
      // The last part ends with an image of the whole screen some time in.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(c.StoreBitmap(0, 0, 96, 64, false));
      run.Grab(c);
      last = c.MovieName();
      c.Stop(true);
    }
  };
  ASSERT_TRUE(run.Run(script));
  int parts = 0, drawings = 0;
  for (const auto& e : std::filesystem::directory_iterator(TestDir())) {
    if (e.path().extension() != ".qxr") continue;
    MovieParts m = ReadMovie(e.path().string());
    ASSERT_TRUE(m.ok) << e.path() << ": " << m.why;
    EXPECT_EQ(m.DelaySum(), m.length);
    ++parts;
    for (const auto& a : m.actions) drawings += a.Type() == 3 && a.Tag() == 7;
  }
  EXPECT_GE(parts, 10);
  EXPECT_EQ(drawings, n);
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  // The last part starts with the screen as it was and ends as the device's.
  MovieParts lastPart = ReadMovie(last);
  ASSERT_TRUE(lastPart.ok) << lastPart.why;
  EXPECT_GE(lastPart.length, 5u);
  ASSERT_TRUE(RenderLastFrame(last, w, h, px));
  EXPECT_EQ(px, run.screen);
}

// The loop asleep in its owner's wait: tasks posted from another thread (as
// the input hooks post them) wake it and each runs once, in order; once
// that thread is done the recording stops with every task's click in it.
TEST(CaptureStress, SleepingLoopWakesForTasksPostedFromAnotherThread) {
  std::string script = "screen 96 64\n";
  for (int i = 0; i < 200; ++i) {
    char line[96];
    snprintf(line, sizeof line, "draw %d %d %d %d %06X\n", i % 80, i % 50, i % 80 + 9, i % 50 + 7, 0x050301 * i);
    script += line;
    if (i % 20 == 0) script += "wait 3\n";
  }
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  ScriptRun run;
  run.setup = [&](RecordingOptions& o) {
    o.waitMessages = [&](int ms) {
      std::unique_lock<std::mutex> l(mu);
      cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return woken; });
      woken = false;
    };
    o.wakeMessages = [&] {
      {
        std::lock_guard<std::mutex> l(mu);
        woken = true;
      }
      cv.notify_all();
    };
  };
  constexpr int kTasks = 300;
  std::thread poster;
  std::atomic<bool> posted{false};
  bool joined = false;
  int ran = 0;  // the loop's thread only
  run.during = [&](ZoCapturer& c) {
    if (!poster.joinable() && !joined) {
      poster = std::thread([&c, &ran, &posted] {
        for (int i = 0; i < kTasks; ++i)
          c.Post([&c, &ran, i] {
            EXPECT_EQ(ran, i);
            ++ran;
            qx::input::MouseData md{i % 90, 3, 0};
            c.MouseHookProc(0, 513, md);
          });
        posted = true;
      });
    } else if (posted && ran == kTasks && !joined) {
      // No thread may post to the engine once it is gone.
      poster.join();
      joined = true;
      c.Stop(true);
    }
  };
  ASSERT_TRUE(run.Run(script));
  if (poster.joinable()) poster.join();
  EXPECT_TRUE(joined);
  EXPECT_EQ(ran, kTasks);
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  int clicks = 0;
  for (const auto& a : m.actions) clicks += a.Type() == 23;
  EXPECT_EQ(clicks, kTasks);
}
