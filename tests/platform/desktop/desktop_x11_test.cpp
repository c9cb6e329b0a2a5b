// The desktop layer against its own Xvfb: modes and their switch through
// XRandR with the change notification, app-bar struts read back by xprop,
// the wallpaper taken away and put back (pixels read by ImageMagick), and
// the windows of a process found while other windows come and go.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "tests/support/test_env.h"
#include "tests/support/x11/x_server.h"
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qx::desktop {
namespace {

Window Make(Display* d, Window parent, pid_t pid, bool mapped = true) {
  const Window w = XCreateSimpleWindow(d, parent, 0, 0, 40, 30, 0, 0, 0);
  if (pid) {
    const unsigned long v = static_cast<unsigned long>(pid);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&v), 1);
  }
  if (mapped) XMapWindow(d, w);
  return w;
}

std::vector<unsigned long> Sorted(std::vector<unsigned long> v) {
  std::sort(v.begin(), v.end());
  return v;
}

int g_callerErrors = 0;
int CountError(Display*, XErrorEvent*) {
  ++g_callerErrors;
  return 0;
}

class DesktopX11 : public ::testing::Test {
 protected:
  // -noreset: the server keeps its state (modes, the wallpaper) when the
  // last client leaves.
  void SetUp() override {
    ASSERT_TRUE(x_.Start({.noReset = true, .setDisplay = true})) << x_.Error();
    display_ = x_.Display();
  }
  void TearDown() override { x_.Stop(); }
  int X(const std::string& cmd, std::string* out = nullptr) { return x_.Run(cmd, out); }
  // The colour of one root pixel as ImageMagick reads it ("#RRGGBB").
  std::string Pixel(int x, int y) {
    std::string out;
    X("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- | tail -1", &out);
    const size_t hash = out.find('#');
    return hash == std::string::npos ? out : out.substr(hash, 7);
  }

  test::XServer x_;
  std::string display_;
};

TEST_F(DesktopX11, ModesSwitchAndNotify) {
  ASSERT_EQ(X("xrandr --newmode 800x600_60 40.00 800 840 968 1056 600 601 605 628"), 0);
  ASSERT_EQ(X("xrandr --addmode screen 800x600_60"), 0);
  const auto modes = EnumModes();
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[1], (DisplayMode{800, 600, 32, 60}));  // depth 24 is 32 bits a pixel
  DisplayMode now;
  ASSERT_TRUE(CurrentMode(&now));
  EXPECT_EQ(now.width, 1024);
  EXPECT_EQ(now.height, 768);

  ModeWatch watch;
  ASSERT_GE(watch.Fd(), 0);
  EXPECT_EQ(SetMode({800, 600, 16, 60}), 0);  // the bits cannot change: kept
  ASSERT_TRUE(CurrentMode(&now));
  EXPECT_EQ(now, (DisplayMode{800, 600, 32, 60}));
  int32_t w = 0, h = 0;
  bool changed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!changed && std::chrono::steady_clock::now() < end) {
    pollfd p{watch.Fd(), POLLIN, 0};
    poll(&p, 1, 200);
    changed = watch.TakeChange(&w, &h);
  }
  ASSERT_TRUE(changed);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(SetMode({640, 480, 32, 60}), -1);  // no such mode
  EXPECT_EQ(SetMode({1024, 768, 32, 0}), 0);
  ASSERT_TRUE(CurrentMode(&now));
  EXPECT_EQ(now.width, 1024);
}

TEST_F(DesktopX11, AppBarStruts) {
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_NE(d, nullptr);
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1024, 26, 0, 0, 0);
  XSync(d, False);
  ASSERT_TRUE(SetAppBar(win, Edge::Top, 26, 1024));
  std::string out;
  X("xprop -id " + std::to_string(win) + " _NET_WM_STRUT_PARTIAL _NET_WM_WINDOW_TYPE", &out);
  EXPECT_NE(out.find("_NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 0, 26, 0, 0, 0, 0, 0, 0, 1023, 0, 0"), std::string::npos) << out;
  EXPECT_NE(out.find("_NET_WM_WINDOW_TYPE_DOCK"), std::string::npos) << out;
  ASSERT_TRUE(SetAppBar(win, Edge::Left, 30, 768));
  X("xprop -id " + std::to_string(win) + " _NET_WM_STRUT_PARTIAL", &out);
  EXPECT_NE(out.find("= 30, 0, 0, 0, 0, 767, 0, 0, 0, 0, 0, 0"), std::string::npos) << out;
  ASSERT_TRUE(SetAppBar(win, Edge::Left, 0, 0));
  X("xprop -id " + std::to_string(win) + " _NET_WM_STRUT_PARTIAL", &out);
  EXPECT_NE(out.find("not found"), std::string::npos) << out;
  XCloseDisplay(d);
}

TEST_F(DesktopX11, WallpaperPlainThenRestored) {
  // A desktop's wallpaper: a green pixmap kept on the server and published.
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const Pixmap pm = XCreatePixmap(d, root, 64, 64, DefaultDepth(d, DefaultScreen(d)));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XSetForeground(d, gc, 0x00FF00);
  XFillRectangle(d, pm, gc, 0, 0, 64, 64);
  XFreeGC(d, gc);
  const Atom prop = XInternAtom(d, "_XROOTPMAP_ID", False);
  XChangeProperty(d, root, prop, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pm), 1);
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XSetCloseDownMode(d, RetainPermanent);
  XCloseDisplay(d);
  EXPECT_EQ(Pixel(10, 10), "#00FF00");

  Wallpaper saved;
  ASSERT_TRUE(SetPlainWallpaper(&saved));
  EXPECT_TRUE(saved.changed);
  EXPECT_EQ(saved.pixmap, pm);
  EXPECT_EQ(Pixel(10, 10), "#3A6EA5");
  RestoreWallpaper(saved);
  EXPECT_EQ(Pixel(10, 10), "#00FF00");
}

TEST_F(DesktopX11, DesktopWindowLeavesTheWallpaperAlone) {
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_NE(d, nullptr);
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom desk = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(d, win, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desk), 1);
  XSync(d, False);
  Wallpaper saved;
  EXPECT_FALSE(SetPlainWallpaper(&saved));
  EXPECT_FALSE(saved.changed);
  XCloseDisplay(d);
}

TEST_F(DesktopX11, WindowsOfProcessByDepthAndMapping) {
  const pid_t pid = 4242;
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  EXPECT_TRUE(WindowsOfProcess(pid).empty());  // no client has set _NET_WM_PID yet
  const Window top = Make(d, root, pid);
  const Window belowTop = Make(d, top, pid);  // below a window found: not listed
  const Window hidden = Make(d, root, pid, false);
  const Window frame = Make(d, root, 0);
  const Window framed = Make(d, frame, pid);
  const Window outer = Make(d, root, 0), inner = Make(d, outer, 0);
  const Window deep = Make(d, inner, pid);  // depth 3
  Make(d, root, pid + 1);
  const Window unmappedFrame = Make(d, root, 0, false);
  const Window inUnmapped = Make(d, unmappedFrame, pid);  // mapped, yet not viewable
  XSync(d, False);

  struct Case {
    ProcessWindows how;
    std::vector<unsigned long> want;
  } cases[] = {
      {{}, {top, framed}},
      {{.onlyMapped = false}, {top, hidden, framed, inUnmapped}},
      {{.onlyMapped = true, .minDepth = 1, .maxDepth = 3}, {top, framed, deep}},
      {{.onlyMapped = true, .minDepth = 2, .maxDepth = 3}, {belowTop, framed, deep}},
      {{.onlyMapped = true, .minDepth = 1, .maxDepth = 1}, {top}},
  };
  for (const Case& c : cases) {
    const auto want = Sorted(c.want);
    EXPECT_EQ(Sorted(WindowsOfProcess(pid, c.how)), want)
        << c.how.onlyMapped << " " << c.how.minDepth << ".." << c.how.maxDepth;
    EXPECT_EQ(Sorted(WindowsOfProcess(d, pid, c.how)), want);
  }
  EXPECT_TRUE(WindowsOfProcess(0).empty());
  XCloseDisplay(d);
}

// Another client makes and destroys windows all the time, so some vanish
// between the tree query and the questions about them: the walk skips
// them, the process lives on, and the caller's own error handler is back
// (and saw none of those errors) afterwards.
TEST_F(DesktopX11, WindowsOfProcessWhileWindowsComeAndGo) {
  const pid_t pid = 4343;
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_NE(d, nullptr);
  const Window stays = Make(d, DefaultRootWindow(d), pid);
  XSync(d, False);

  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread churn([&] {
    Display* c = XOpenDisplay(display_.c_str());
    if (!c) return;
    while (!stop) {
      std::vector<Window> made;
      for (int i = 0; i < 40; ++i) {
        const Window f = Make(c, DefaultRootWindow(c), 0);
        made.push_back(f);
        made.push_back(Make(c, f, pid));
      }
      XSync(c, False);
      for (size_t i = 0; i < made.size(); i += 2) XDestroyWindow(c, made[i]);
      XSync(c, False);
      ++rounds;
    }
    XCloseDisplay(c);
  });

  g_callerErrors = 0;
  XErrorHandler before = XSetErrorHandler(CountError);
  int walks = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((walks < 100 || rounds < 20) && std::chrono::steady_clock::now() < end) {
    for (const auto& found : {WindowsOfProcess(pid), WindowsOfProcess(d, pid)})
      EXPECT_NE(std::find(found.begin(), found.end(), stays), found.end());
    ++walks;
  }
  stop = true;
  churn.join();
  EXPECT_GE(walks, 100);
  EXPECT_EQ(g_callerErrors, 0);
  XMapWindow(d, 0x7fffff);  // no such window: the caller's handler hears of it
  XSync(d, False);
  EXPECT_EQ(g_callerErrors, 1);
  XSetErrorHandler(before);
  EXPECT_EQ(Sorted(WindowsOfProcess(pid)), std::vector<unsigned long>{stays});
  XCloseDisplay(d);
}

}  // namespace
}  // namespace qx::desktop
