// A recording of a real X server (our own Xvfb): xdotool types into an
// xterm, clicks and drags while the engine records. The movie's last frame,
// rendered by the engine, must be the screen that ImageMagick's import
// takes after the stop, pixel for pixel; the keys and clicks must be in it;
// the movie's parts must be sound gzip data.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <thread>

#include "tests/recorder/recorder_fixture.h"
#include "tests/support/x11/x_server.h"

using namespace qx::test;
using qx::recorder::ZoCapturer;

namespace {

// Runs a command of the test on the display; its exit status.
int X(const std::string& display, const std::string& cmd, std::string* out = nullptr) {
  return RunCapture("DISPLAY=" + display + " " + cmd, out);
}

// True once the device has sent nothing for 1.5 s (the screen is at
// rest, even on a loaded machine); called from the recording's loop.
bool Quiet(ZoCapturer& c) {
  static uint64_t last = ~0ull;
  static auto since = std::chrono::steady_clock::now();
  uint64_t n = c.Device()->RecordsWritten();
  if (n != last) {
    last = n;
    since = std::chrono::steady_clock::now();
    return false;
  }
  return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(1500);
}

// The engine's last frame of the movie against a screenshot: ImageMagick's
// count of differing pixels must be 0.
void ExpectSameAsScreen(const std::string& movie, const std::string& shot, int width, int height) {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(RenderLastFrame(movie, w, h, px));
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  QImage frame(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame.setPixel(x, y, 0xFF000000u | px[size_t(y) * w + x]);
  const std::string framePng = movie + ".png";
  ASSERT_TRUE(frame.save(QString::fromStdString(framePng)));
  std::string ae;
  RunCapture("compare -metric AE '" + framePng + "' '" + shot + "' null: 2>&1", &ae);
  EXPECT_EQ(ae, "0") << "pixels that differ; see " << framePng << " and " << shot;
}

}  // namespace

TEST(CaptureX11, RecordedScreenReplaysExactlyWithKeysAndClicks) {
  for (const char* p : {"Xvfb", "xterm", "xdotool", "import", "compare", "gzip"})
    if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
  XServer xvfb({.width = 640, .height = 480, .setDisplay = true});
  ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
  const std::string& d = xvfb.Display();
  setenv("QX_ZOCAP", "x11", 1);

  std::string out;
  ASSERT_EQ(X(d, "xterm -geometry 40x8+30+40 -bg white -fg black >/dev/null 2>&1 & echo $!", &out), 0);
  const pid_t xterm = atoi(out.c_str());
  std::string win;
  for (int i = 0; i < 400 && win.empty(); ++i) {
    X(d, "xdotool search --onlyvisible --class xterm 2>/dev/null | head -1", &win);
    if (win.empty()) usleep(50000);
  }
  ASSERT_FALSE(win.empty()) << "xterm did not appear";
  usleep(500000);  // its first drawing

  const std::string movie = TestPath("x11.qxr");
  std::atomic<bool> done{false};
  std::thread actor;
  ZoCapturer c;
  c.Init();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  c.Start(
      movie,
      [&] {
        if (!c.Started()) return;
        if (!actor.joinable()) {
          actor = std::thread([&] {
            X(d, "xdotool mousemove 100 80");
            usleep(200000);
            X(d, "xdotool type --delay 60 Hello");
            X(d, "xdotool mousemove 120 90");
            X(d, "xdotool click 1");
            X(d, "xdotool mousedown 1");
            X(d, "xdotool mousemove 200 100");
            X(d, "xdotool mouseup 1");
            done = true;
          });
        }
        // Stop once the last drawing is on the screen.
        if ((done && Quiet(c)) || std::chrono::steady_clock::now() > deadline) c.Stop(true);
      },
      "wb4f", false, true, nullptr, nullptr, nullptr);
  actor.join();
  c.Done();
  EXPECT_EQ(c.LastError(), "");
  const std::string shot = TestPath("screen.png");
  ASSERT_EQ(X(d, "import -window root '" + shot + "'"), 0);
  kill(xterm, SIGTERM);

  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(m.DelaySum(), m.length);

  // Keys: H (with Shift), e, l, l, o.
  std::vector<Action> keys, clicks;
  for (const auto& a : m.actions) {
    if (a.Type() == 29) keys.push_back(a);
    if (a.Type() == 23) clicks.push_back(a);
  }
  ASSERT_EQ(keys.size(), 5u);
  const int vk[] = {72, 69, 76, 76, 79};
  const char ch[] = "Hello";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(keys[i].I(44), vk[i]) << i;
    EXPECT_EQ(static_cast<uint8_t>(keys[i].b[40]), static_cast<uint8_t>(ch[i])) << i;
    EXPECT_EQ(keys[i].b[42], i == 0 ? 1 : 0) << i;
    EXPECT_GT(keys[i].I(48), 0) << i;  // a scan code
  }
  ASSERT_EQ(clicks.size(), 4u);
  const int want[4][3] = {{513, 120, 90}, {514, 120, 90}, {513, 120, 90}, {514, 200, 100}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(clicks[i].I(40), want[i][0]) << i;
    EXPECT_EQ(clicks[i].I(44), want[i][1]) << i;
    EXPECT_EQ(clicks[i].I(48), want[i][2]) << i;
  }

  // The parts the tail cuts out are whole gzip files; the data inflates to
  // the size the tail gives.
  std::string all = ReadFile(movie);
  ASSERT_TRUE(WriteFile(TestPath("data.gz"), all.substr(0, m.actionOffset)));
  ASSERT_TRUE(WriteFile(TestPath("actions.gz"), m.actionPart));
  EXPECT_EQ(RunCapture("gzip -t '" + TestPath("data.gz") + "' '" + TestPath("actions.gz") + "'"), 0);
  std::string count;
  ASSERT_EQ(RunCapture("zcat '" + TestPath("data.gz") + "' | wc -c", &count), 0);
  EXPECT_EQ(std::stoul(count), m.bdmLength);

  // The last frame against the screen.
  ExpectSameAsScreen(movie, shot, 640, 480);
}

TEST(CaptureX11, ScrollsGoOutAsCopiesAndReplayExactly) {
  for (const char* p : {"Xvfb", "xterm", "xdotool", "import", "compare"})
    if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
  XServer xvfb({.width = 640, .height = 480, .setDisplay = true});
  ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
  const std::string& d = xvfb.Display();
  setenv("QX_ZOCAP", "x11", 1);
  const std::string go = TestPath("go");
  std::string out;
  // The terminal waits for the recording, then prints 80 lines (it scrolls
  // 60 times) and rests.
  ASSERT_EQ(X(d, "xterm -geometry 50x20+10+10 -bg white -fg black -e sh -c 'while [ ! -e " + go +
                     " ]; do sleep 0.05; done; for i in $(seq 1 80); do echo line $i of many; sleep 0.03; done; "
                     "sleep 600' >/dev/null 2>&1 & echo $!",
                 &out),
            0);
  const pid_t xterm = atoi(out.c_str());
  std::string win;
  for (int i = 0; i < 400 && win.empty(); ++i) {
    X(d, "xdotool search --onlyvisible --class xterm 2>/dev/null | head -1", &win);
    if (win.empty()) usleep(50000);
  }
  ASSERT_FALSE(win.empty()) << "xterm did not appear";
  usleep(500000);

  const std::string movie = TestPath("scroll.qxr");
  ZoCapturer c;
  c.Init();
  std::chrono::steady_clock::time_point go_at{};
  c.Start(
      movie,
      [&] {
        if (!c.Started()) return;
        if (go_at == std::chrono::steady_clock::time_point{}) {
          WriteFile(go, "");
          go_at = std::chrono::steady_clock::now();
        }
        if ((std::chrono::steady_clock::now() - go_at > std::chrono::seconds(4) && Quiet(c)) ||
            std::chrono::steady_clock::now() - go_at > std::chrono::seconds(60))
          c.Stop(true);
      },
      "wb4f", false, true, nullptr, nullptr, nullptr);
  c.Done();
  const std::string shot = TestPath("screen.png");
  ASSERT_EQ(X(d, "import -window root '" + shot + "'"), 0);
  kill(xterm, SIGTERM);

  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  int copies = 0;
  for (const auto& a : m.actions) copies += a.Type() == 22;
  EXPECT_GT(copies, 10);
  ExpectSameAsScreen(movie, shot, 640, 480);
}

TEST(CaptureX11, MovedWindowsGoOutAsCopiesAndReplayExactly) {
  for (const char* p : {"Xvfb", "xterm", "xdotool", "import", "compare"})
    if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
  XServer xvfb({.width = 640, .height = 480, .setDisplay = true});
  ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
  const std::string& d = xvfb.Display();
  setenv("QX_ZOCAP", "x11", 1);
  std::string out;
  // A terminal with some text, which then rests; no window manager, so
  // xdotool moves the top-level window itself.
  ASSERT_EQ(X(d, "xterm -geometry 40x12+10+10 -bg white -fg black -e sh -c 'seq 1 10; sleep 600' >/dev/null 2>&1 & "
                 "echo $!",
              &out),
            0);
  const pid_t xterm = atoi(out.c_str());
  std::string win;
  for (int i = 0; i < 400 && win.empty(); ++i) {
    X(d, "xdotool search --onlyvisible --class xterm 2>/dev/null | head -1", &win);
    if (win.empty()) usleep(50000);
  }
  ASSERT_FALSE(win.empty()) << "xterm did not appear";
  win = win.substr(0, win.find('\n'));
  usleep(800000);

  const std::string movie = TestPath("moves.qxr");
  ZoCapturer c;
  c.Init();
  const std::vector<std::string> places = {"300 200", "120 260", "330 40"};
  size_t moved = 0;
  std::chrono::steady_clock::time_point last{};
  c.Start(
      movie,
      [&] {
        if (!c.Started()) return;
        const auto now = std::chrono::steady_clock::now();
        if (last == std::chrono::steady_clock::time_point{}) last = now;
        if (now - last < std::chrono::milliseconds(700)) return;
        if (moved < places.size() && Quiet(c)) {
          X(d, "xdotool windowmove " + win + " " + places[moved++]);
          last = now;
        } else if ((moved == places.size() && Quiet(c)) || now - last > std::chrono::seconds(60)) {
          c.Stop(true);
        }
      },
      "wb4f", false, true, nullptr, nullptr, nullptr);
  c.Done();
  const std::string shot = TestPath("screen.png");
  ASSERT_EQ(X(d, "import -window root '" + shot + "'"), 0);
  kill(xterm, SIGTERM);

  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  int copies = 0;
  for (const auto& a : m.actions) copies += a.Type() == 22;
  EXPECT_EQ(moved, places.size());
  EXPECT_GE(copies, 3);  // one per move, nothing scrolls here
  ExpectSameAsScreen(movie, shot, 640, 480);
}
