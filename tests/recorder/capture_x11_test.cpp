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

#include "platform/input/input.h"
#include "tests/recorder/randr_wait.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/x11/x_server.h"
#include "tests/support/x11/x_windows.h"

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

// Starts "xterm -bg white -fg black <args>" and waits up to a minute for its
// window; the window id, or "" with why it did not come (whether xterm
// still runs, what it printed).
std::string StartXterm(const std::string& d, const std::string& args, pid_t* pid, std::string* why) {
  const std::string log = TestPath("xterm.log");
  std::string out;
  if (X(d, "xterm -bg white -fg black " + args + " >'" + log + "' 2>&1 & echo $!", &out) != 0) {
    *why = "xterm could not be started: " + out;
    return "";
  }
  *pid = atoi(out.c_str());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto win = FindWindows(d, {.windowClass = "^XTerm$", .onlyVisible = true});
    if (!win.empty()) return win[0].Id();
    if (kill(*pid, 0) != 0) break;
    usleep(50000);
  }
  *why = "xterm (pid " + std::to_string(*pid) + ") " + (kill(*pid, 0) == 0 ? "runs" : "has exited") +
         "; it printed: \"" + ReadFile(log) + "\"";
  return "";
}

// Waits up to a minute until window win has drawn (shows more than its
// background) and rests (the same in two looks 0.2 s apart): what a
// recording starts from.
bool WaitUntilDrawnAndAtRest(const std::string& d, const std::string& win) {
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string look;  // "<signature> <number of colours>"
    if (X(d, "import -window " + win + " miff:- 2>/dev/null | identify -format '%# %k' -", &look) == 0) {
      const auto space = look.find(' ');
      if (space != std::string::npos && std::atoi(look.c_str() + space + 1) > 1 && look == last) return true;
      last = look;
    }
    usleep(200000);
  }
  return false;
}

// What the recordings share: the programs they run, our own Xvfb whose
// display the capture records, and an xterm that has drawn and rests.
class CaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xterm", "xdotool", "import", "identify", "compare"})
      if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
  }
  void TearDown() override {
    if (xterm_ > 0) kill(xterm_, SIGTERM);
  }

  void StartServer(int width = 640, int height = 480) {
    ASSERT_TRUE(xvfb_.Start({.width = width, .height = height, .setDisplay = true})) << xvfb_.Error();
    d_ = xvfb_.Display();
    setenv("QX_ZOCAP", "x11", 1);
  }
  // "xterm -bg white -fg black <args>", once it has drawn and rests.
  void StartTerminal(const std::string& args) {
    std::string why;
    win_ = StartXterm(d_, args, &xterm_, &why);
    ASSERT_FALSE(win_.empty()) << "xterm did not appear: " << why;
    ASSERT_TRUE(WaitUntilDrawnAndAtRest(d_, win_)) << "xterm did not come to rest";
  }
  // The whole screen after the recording.
  std::string Screenshot() {
    const std::string shot = TestPath("screen.png");
    EXPECT_EQ(X(d_, "import -window root '" + shot + "'"), 0);
    return shot;
  }

  XServer xvfb_;
  std::string d_, win_;
  pid_t xterm_ = -1;
};

}  // namespace

TEST_F(CaptureX11, RecordedScreenReplaysExactlyWithKeysAndClicks) {
  if (!HaveProgram("gzip")) GTEST_SKIP() << "gzip is not installed";
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartTerminal("-geometry 40x8+30+40"));
  const std::string& d = d_;

  const std::string movie = TestPath("x11.qxr");
  std::atomic<bool> done{false};
  std::thread actor;
  ZoCapturer c;
  ASSERT_TRUE(c.Init());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  c.Start({.movieName = movie,
           .messagePump =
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
           .gzMode = "wb4f",
           .removeDuplicates = true});
  actor.join();
  c.Done();
  EXPECT_EQ(c.LastError().Message(), "");
  const std::string shot = Screenshot();

  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(m.DelaySum(), m.length);

  // Keys: H (with Shift), e, l, l, o.
  std::vector<Action> keys, clicks, pointer;
  for (const auto& a : m.actions) {
    if (a.Type() == 29) keys.push_back(a);
    if (a.Type() == 23) clicks.push_back(a);
    if (a.Type() == 1) pointer.push_back(a);
  }
  // The pointer where the drag left it.
  ASSERT_FALSE(pointer.empty());
  EXPECT_EQ(pointer.back().I(40), 200);
  EXPECT_EQ(pointer.back().I(44), 100);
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

TEST_F(CaptureX11, ScrollsGoOutAsCopiesAndReplayExactly) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string go = TestPath("go");
  // The terminal waits for the recording, then prints 80 lines (it scrolls
  // 60 times) and rests.
  ASSERT_NO_FATAL_FAILURE(StartTerminal("-geometry 50x20+10+10 -e sh -c 'while [ ! -e " + go +
                                        " ]; do sleep 0.05; done; for i in $(seq 1 80); do echo line $i of many; "
                                        "sleep 0.03; done; sleep 600'"));

  const std::string movie = TestPath("scroll.qxr");
  ZoCapturer c;
  ASSERT_TRUE(c.Init());
  std::chrono::steady_clock::time_point go_at{};
  c.Start({.movieName = movie,
           .messagePump =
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
           .gzMode = "wb4f",
           .removeDuplicates = true});
  c.Done();
  const std::string shot = Screenshot();

  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  int copies = 0;
  for (const auto& a : m.actions) copies += a.Type() == 22;
  EXPECT_GT(copies, 10);
  ExpectSameAsScreen(movie, shot, 640, 480);
}

TEST_F(CaptureX11, MovedWindowsGoOutAsCopiesAndReplayExactly) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string& d = d_;
  // A terminal with some text, which then rests; no window manager, so
  // xdotool moves the top-level window itself.
  ASSERT_NO_FATAL_FAILURE(StartTerminal("-geometry 40x12+10+10 -e sh -c 'seq 1 10; sleep 600'"));
  const std::string& win = win_;

  const std::string movie = TestPath("moves.qxr");
  ZoCapturer c;
  ASSERT_TRUE(c.Init());
  const std::vector<std::string> places = {"300 200", "120 260", "330 40"};
  size_t moved = 0;
  std::chrono::steady_clock::time_point last{};
  c.Start({.movieName = movie,
           .messagePump =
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
           .gzMode = "wb4f",
           .removeDuplicates = true});
  c.Done();
  const std::string shot = Screenshot();

  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  int copies = 0;
  for (const auto& a : m.actions) copies += a.Type() == 22;
  EXPECT_EQ(moved, places.size());
  EXPECT_GE(copies, 3);  // one per move, nothing scrolls here
  ExpectSameAsScreen(movie, shot, 640, 480);
}

// A start and a continue each put the whole screen into the movie once.
// Keys and clicks count by the X server's time they were made at: those
// made during the pause stay out, whenever they are handled.
TEST_F(CaptureX11, PauseAndContinue) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string& d = d_;
  ASSERT_NO_FATAL_FAILURE(StartTerminal("-geometry 40x12+10+10 -e sh -c 'seq 1 10; sleep 600'"));
  const std::string& win = win_;

  const std::string movie = TestPath("once.qxr");
  ZoCapturer c;
  ASSERT_TRUE(c.Init());
  int step = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  c.Start({.movieName = movie,
           .messagePump =
               [&] {
                 if (!c.Started()) return;
                 if (std::chrono::steady_clock::now() > deadline) c.Stop(true);
                 if (!Quiet(c)) return;
                 if (step == 0) {
                   auto now = [] {
                     uint32_t t = 0;
                     EXPECT_TRUE(qx::input::ServerTime(&t));
                     usleep(5000);  // the server's clock counts milliseconds
                     return t;
                   };
                   const uint32_t before = now();
                   (void)c.Pause();  // the movie checked below tells a missed pause
                   usleep(5000);
                   const uint32_t during = now();
                   // Drawn while paused: the continue's picture has it.
                   X(d, "xdotool windowmove " + win + " 200 150");
                   (void)c.Continue();
                   usleep(5000);
                   const uint32_t after = now();
                   for (auto [vk, t] : {std::pair<uint32_t, uint32_t>{'A', before}, {'B', during}, {'C', after}}) {
                     qx::input::KeyData k;
                     k.vkCode = vk, k.time = t;
                     c.KeyboardHookProc(0, qx::input::WM_KEYDOWN, k);
                   }
                   for (auto [x, t] : {std::pair<int32_t, uint32_t>{10, before}, {20, during}, {30, after}})
                     c.MouseHookProc(0, 513, qx::input::MouseData{x, 5, t});
                   ++step;
                 } else {
                   c.Stop(true);
                 }
               },
           .gzMode = "wb4f",
           .removeDuplicates = true});
  c.Done();
  const std::string shot = Screenshot();

  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  int full = 0;
  std::vector<int> keys, clicks;
  for (const auto& a : m.actions) {
    full += a.Type() == 3 && a.I(40) == 640 && a.I(44) == 480;
    if (a.Type() == 29) keys.push_back(a.I(44));
    if (a.Type() == 23) clicks.push_back(a.I(44));
  }
  EXPECT_EQ(full, 2);
  EXPECT_EQ(keys, (std::vector<int>{'A', 'C'}));
  EXPECT_EQ(clicks, (std::vector<int>{10, 30}));
  ExpectSameAsScreen(movie, shot, 640, 480);
}

// The screen goes to a smaller mode and back while recording, and a window
// moves right after each change (as the recorder program is told of the
// change): the last frame is the screen.
TEST_F(CaptureX11, ModeChangeAndBackReplaysExactly) {
  if (!HaveProgram("xrandr")) GTEST_SKIP() << "xrandr is not installed";
  // The modes added below stay while no client is connected (the server
  // keeps its state by default).
  ASSERT_NO_FATAL_FAILURE(StartServer(1024, 768));
  const std::string& d = d_;
  // Xvfb lists only the size it started with.
  ASSERT_EQ(X(d, "xrandr --newmode 800x600_60 40.00 800 840 968 1056 600 601 605 628"), 0);
  ASSERT_EQ(X(d, "xrandr --addmode screen 800x600_60"), 0);
  ASSERT_NO_FATAL_FAILURE(StartTerminal("-geometry 40x12+10+10 -e sh -c 'seq 1 10; sleep 600'"));
  const std::string& win = win_;

  const std::string movie = TestPath("modes.qxr");
  ZoCapturer c;
  ASSERT_TRUE(c.Init());
  struct Step {
    const char* mode;
    int w, h;
    const char* place;
  };
  const Step steps[] = {{"800x600_60", 800, 600, "300 200"}, {"1024x768", 1024, 768, "600 400"}};
  size_t step = 0;
  bool changed = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  c.Start({.movieName = movie,
           .messagePump =
               [&] {
                 if (!c.Started()) return;
                 if (std::chrono::steady_clock::now() > deadline) c.Stop(true);
                 if (!Quiet(c)) return;
                 if (step == std::size(steps)) {
                   c.Stop(true);
                   return;
                 }
                 const Step& s = steps[step++];
                 changed = changed && ChangeModeAndWaitForNotice(d, [&] {
                             return X(d, std::string("xrandr --output screen --mode ") + s.mode) == 0;
                           });
                 c.OnDisplayChange(s.w, s.h);
                 X(d, "xdotool windowmove " + win + " " + s.place);
               },
           .gzMode = "wb4f",
           .removeDuplicates = true});
  c.Done();
  EXPECT_TRUE(changed);
  EXPECT_EQ(step, std::size(steps));
  const std::string shot = Screenshot();
  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  ExpectSameAsScreen(movie, shot, 1024, 768);
}

// A server without DAMAGE or XFIXES: the attach fails with the capture's
// message and, on a line of its own, the extension that is missing. (Xvfb
// without XFIXES aborts once a client disconnects, so nothing here
// connects before the attach, and the server is of no use after it.)
TEST(CaptureX11Server, MissingExtensionIsNamedUnderTheMessage) {
  for (const std::string ext : {"DAMAGE", "XFIXES"}) {
    SCOPED_TRACE(ext);
    XServer x({.width = 320, .height = 240, .withoutExtensions = {ext}, .setDisplay = true});
    ASSERT_TRUE(x.Ok()) << x.Error();
    setenv("QX_ZOCAP", "x11", 1);
    ZoCapturer c;
    qx::Error error;
    EXPECT_FALSE(c.Init(&error));
    EXPECT_EQ(error.Message(), "Can't get display settings.\nThe X server has no " + ext + " extension.");
    EXPECT_FALSE(c.Attached());
  }
}
