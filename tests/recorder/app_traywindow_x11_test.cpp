// The recorder on a desktop without a tray (a private X server with no tray
// host): its own window stands for the tray icon, and a recording is made,
// paused and stopped through it as a user does, by its buttons' keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "recorder/app/options.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "tests/support/x11/x_server.h"
#include "tests/support/x11/x_windows.h"

namespace qx::recorder {
namespace {

using test::TestPath;

class TraylessRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Start({.width = 800, .height = 600})) << x_.Error();
    // Holding the player's mutex skips the splash.
    player_ = kernel::NamedMutex::Create("Quellix Player Running");
    RecorderOptions o;
    o.ShowTrayReminder = true;  // a tray reminder would say a tray holds the recorder
    o.RedrawScreenDelay = 0;
    o.RecordFileName = TestPath("movies/Untitled.qxr");
    ASSERT_TRUE(StoreToRegistry(o, nullptr));
    std::filesystem::create_directories(TestPath("movies"));
  }
  void TearDown() override {
    if (pid_ > 0 && process::IsAlive(pid_)) {
      kill(pid_, SIGKILL);
      (void)process::Wait(pid_, 10000);  // reaps the killed child
    }
    x_.Stop();
  }
  pid_t Start() {
    pid_ = process::Start({QX_RECORDER_EXE}, {{}, test::RecorderProgramEnv(x_.Display(), "x11", "standard")});
    return pid_;
  }
  std::vector<test::FoundWindow> Shown(const std::string& title) {
    return test::FindWindows(x_.Display(), {.name = title, .onlyVisible = true});
  }
  // Focuses the first visible window of that title and presses the keys.
  void KeysTo(const std::string& title, const std::string& keys) {
    const auto w = Shown(title);
    if (!w.empty())
      test::RunXdotool([this](const std::string& c, std::string* o) { return x_.Run(c, o); },
                       "xdotool windowfocus --sync " + w[0].Id() + " key " + keys);
  }
  // Presses the keys in the recorder's window until its title is the one asked for.
  bool PressUntil(const std::string& keys, const std::string& title) {
    return test::WaitUntil([&] {
      KeysTo("Quellix Recorder$", keys);
      return test::WaitUntil([&] { return !Shown(title).empty(); }, 2000);
    });
  }
  // Where the window shows on the screen, with the frame a window manager
  // put around it.
  bool AreaOf(const std::string& id, int& x, int& y, int& w, int& h) {
    std::string info, extents;
    if (x_.Run("xwininfo -id " + id, &info) != 0) return false;
    auto field = [&info](const char* label) {
      const size_t p = info.find(label);
      return p == std::string::npos ? -1 : std::atoi(info.c_str() + p + std::strlen(label));
    };
    x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    w = field("Width:"), h = field("Height:");
    int left = 0, right = 0, top = 0, bottom = 0;
    x_.Run("xprop -id " + id + " _NET_FRAME_EXTENTS", &extents);
    const size_t eq = extents.find(" = ");
    if (eq != std::string::npos) std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom);
    x -= left, y -= top, w += left + right, h += top + bottom;
    return w > 0 && h > 0;
  }
  std::string Shot(const std::string& name) {
    const std::string png = TestPath(name);
    x_.Run("import -window root " + png);
    if (const char* keep = getenv("QX_SHOT_DIR")) x_.Run("cp " + png + " " + keep + "/");
    return png;
  }

  test::XServer x_;
  pid_t pid_ = -1;
  std::unique_ptr<kernel::NamedMutex> player_;
};

TEST_F(TraylessRecorder, RecordsPausesAndStopsThroughItsOwnWindow) {
  if (!test::HaveProgram("xdotool") || !test::HaveProgram("xwininfo")) GTEST_SKIP() << "xdotool and x11-utils needed";
  ASSERT_GT(Start(), 0);
  // The window comes at once, with the idle state in its title; no tray reminder.
  std::vector<test::FoundWindow> w;
  ASSERT_TRUE(test::WaitUntil([&] { return (w = Shown("^Quellix Recorder$")).size() == 1; })) << w.size();
  EXPECT_EQ(w[0].pid, pid_);
  Shot("trayless-idle.png");
  // Its place on the screen, to find it in the movie.
  std::string info;
  ASSERT_EQ(x_.Run("xwininfo -id " + w[0].Id(), &info), 0);
  auto field = [&info](const char* label) {
    const size_t p = info.find(label);
    return p == std::string::npos ? -1 : std::atoi(info.c_str() + p + std::strlen(label));
  };
  const int wx = field("Absolute upper-left X:"), wy = field("Absolute upper-left Y:"), ww = field("Width:"),
            wh = field("Height:");
  ASSERT_GT(ww, 0);

  // Record... opens the Record window; Return there records.
  ASSERT_TRUE(test::WaitUntil([&] {
    KeysTo("^Quellix Recorder$", "alt+r");
    return test::WaitUntil([&] { return !Shown("^Record$").empty(); }, 2000);
  }));
  ASSERT_TRUE(test::WaitUntil([&] {
    KeysTo("^Record$", "Return");
    return test::WaitUntil([&] { return !Shown("^Recording - Quellix Recorder$").empty(); }, 2000);
  }));
  Shot("trayless-recording.png");
  // The screen changes beside the window while it records.
  for (const char* colour : {"#336699", "#993333"}) ASSERT_EQ(x_.Run(std::string("xsetroot -solid '") + colour + "'"), 0);
  ASSERT_TRUE(PressUntil("alt+p", "^Paused - Quellix Recorder$"));
  Shot("trayless-paused.png");
  ASSERT_TRUE(PressUntil("alt+c", "^Recording - Quellix Recorder$"));
  ASSERT_EQ(x_.Run("xsetroot -solid '#339933'"), 0);
  ASSERT_TRUE(PressUntil("alt+s", "^Quellix Recorder$"));

  const std::string movie = TestPath("movies/Untitled.qxr");
  const test::MovieParts m = test::ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(test::RenderLastFrame(movie, width, height, px));
  EXPECT_EQ(width, 800);
  // The window is left out of the movie as the recorder's other windows
  // are: no picture, fill or copy but the full pictures (the start, the
  // continue) touches it, though its buttons changed; what those show
  // there is the next test's.
  auto overlaps = [&](int l, int t, int r, int b) { return l < wx + ww && r > wx && t < wy + wh && b > wy; };
  for (size_t i = 0; i < m.actions.size(); ++i) {
    const auto& a = m.actions[i];
    if (a.Type() == 3) {
      if (a.I(60) == 0 && a.I(64) == 0 && a.I(40) == 800 && a.I(44) == 600) continue;
      EXPECT_FALSE(overlaps(a.I(60), a.I(64), a.I(60) + a.I(40), a.I(64) + a.I(44))) << "image " << i;
    } else if (a.Type() == 15) {
      EXPECT_FALSE(overlaps(a.I(52), a.I(56), a.I(52) + a.I(44), a.I(56) + a.I(48))) << "fill " << i;
    } else if (a.Type() == 22) {
      EXPECT_FALSE(overlaps(a.I(48), a.I(52), a.I(56), a.I(60))) << "copy " << i;
    }
  }

  // Exit ends the program; the movie is listed.
  std::optional<int> status;
  ASSERT_TRUE(test::WaitUntil([&] {
    KeysTo("^Quellix Recorder$", "alt+x");
    return (status = process::Wait(pid_, 1000)).has_value();
  }));
  EXPECT_EQ(status, std::optional<int>(0));
  reg::Key k;
  std::string files;
  ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, false), reg::Status::Ok);
  k.GetString("Files", files);
  EXPECT_EQ(files, movie + "\r\n");
}

// With "Remove Quellix windows and menus from movie" on, no frame of the
// movie holds a pixel of the window (its frame and title bar included), on
// a bare server and under a window manager: where it stands the movie
// shows the desktop's colours only. With the option off it is there.
TEST_F(TraylessRecorder, OwnWindowIsInNoFrame) {
  for (const char* p : {"xdotool", "xwininfo", "xprop", "xsetroot"})
    if (!test::HaveProgram(p)) GTEST_SKIP() << p << " needed";
  struct Case {
    const char* what;
    bool windowManager, leaveOut;
  } cases[] = {
      {"bare server", false, true}, {"window manager", true, true}, {"window manager, option off", true, false}};
  const std::vector<uint32_t> desktop = {0x336699, 0x993333, 0x339933};
  auto solid = [](uint32_t c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "xsetroot -solid '#%06x'", c);
    return std::string(buf);
  };
  const std::string movie = TestPath("movies/Untitled.qxr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(x_.Start({.width = 800, .height = 600, .windowManager = c.windowManager})) << x_.Error();
    RecorderOptions o;
    o.ShowTrayReminder = false;
    o.RedrawScreenDelay = 0;
    o.RecordFileName = movie;
    o.ExcludeGraphics = c.leaveOut;
    ASSERT_TRUE(StoreToRegistry(o, nullptr));
    std::filesystem::remove(movie);
    ASSERT_EQ(x_.Run(solid(desktop[0])), 0);
    ASSERT_GT(Start(), 0);
    std::vector<test::FoundWindow> w;
    ASSERT_TRUE(test::WaitUntil([&] { return (w = Shown("^Quellix Recorder$")).size() == 1; })) << w.size();
    int wx = 0, wy = 0, ww = 0, wh = 0;
    // A window manager frames the window a moment after it shows.
    ASSERT_TRUE(test::WaitUntil([&] {
      return AreaOf(w[0].Id(), wx, wy, ww, wh) && (!c.windowManager || (wx != 0 && wy != 0 && ww > 0));
    }));
    ASSERT_TRUE(test::WaitUntil([&] {
      KeysTo("^Quellix Recorder$", "alt+r");
      return test::WaitUntil([&] { return !Shown("^Record$").empty(); }, 2000);
    }));
    ASSERT_TRUE(test::WaitUntil([&] {
      KeysTo("^Record$", "Return");
      return test::WaitUntil([&] { return !Shown("^Recording - Quellix Recorder$").empty(); }, 2000);
    }));
    ASSERT_TRUE(AreaOf(w[0].Id(), wx, wy, ww, wh));
    Shot(std::string("trayless-") + (c.windowManager ? "wm-" : "bare-") + (c.leaveOut ? "on" : "off") + ".png");
    for (size_t i = 1; i < desktop.size(); ++i) ASSERT_EQ(x_.Run(solid(desktop[i])), 0);
    ASSERT_TRUE(PressUntil("alt+s", "^Quellix Recorder$"));
    std::optional<int> status;
    ASSERT_TRUE(test::WaitUntil([&] {
      KeysTo("^Quellix Recorder$", "alt+x");
      return (status = process::Wait(pid_, 1000)).has_value();
    }));
    EXPECT_EQ(status, std::optional<int>(0));

    // Pixels of the window's place that no desktop colour explains, in
    // the first frame and in all.
    size_t firstForeign = 0, anyForeign = 0;
    int frames = 0;
    uint32_t lastCorner = 0;
    ASSERT_TRUE(test::RenderFrames(movie, [&](int frame, int fw, int fh, const std::vector<uint32_t>& px) {
      ++frames;
      size_t foreign = 0;
      for (int y = std::max(wy, 0); y < std::min(wy + wh, fh); ++y)
        for (int x = std::max(wx, 0); x < std::min(wx + ww, fw); ++x)
          if (std::find(desktop.begin(), desktop.end(), px[size_t(y) * fw + x]) == desktop.end()) ++foreign;
      if (frame == 0) firstForeign = foreign;
      anyForeign += foreign;
      if (c.leaveOut) { EXPECT_EQ(foreign, 0u) << "frame " << frame; }
      lastCorner = px[0];
    }));
    EXPECT_GT(frames, 0);
    // The desktop's changes were recorded.
    EXPECT_EQ(lastCorner, desktop.back());
    if (!c.leaveOut) {
      EXPECT_GT(firstForeign, size_t(ww) * wh / 4);
      EXPECT_GT(anyForeign, 0u);
    }
  }
}

}  // namespace
}  // namespace qx::recorder
