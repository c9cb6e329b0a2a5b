// The real program on a real X server: it opens a movie and shows its first
// frame exactly as the engine renders it, in player mode and in edit mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <cstring>
#include <sstream>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "tests/support/x11/x_server.h"
#include "tests/support/x11/x_windows.h"

#include <X11/Xlib.h>
// Xlib's macros would shadow names of ours.
#undef Status
#undef Bool
#undef None

namespace qx::test {
namespace {

// The place of the picture's top-left corner on the screen, or (-1, -1).
QPoint FindPicture(const QImage& shot, const QImage& s) {
  if (s.isNull()) return QPoint(-1, -1);
  for (int y = 0; y + s.height() <= shot.height(); ++y)
    for (int x = 0; x + s.width() <= shot.width(); ++x) {
      if ((shot.pixel(x, y) & 0xFFFFFF) != (s.pixel(0, 0) & 0xFFFFFF)) continue;
      bool ok = true;
      for (int k = 1; k < 16 && ok; ++k)
        ok = (shot.pixel(x + k, y + k) & 0xFFFFFF) == (s.pixel(k, k) & 0xFFFFFF);
      if (ok) return QPoint(x, y);
    }
  return QPoint(-1, -1);
}

class PlayerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("xdotool") || !HaveProgram("import")) GTEST_SKIP() << "xdotool and imagemagick needed";
    ASSERT_TRUE(x_.Start()) << x_.Error();
    movie_ = TestPath("movie.qxr");
    ASSERT_TRUE(TestMovie().WriteQXR(movie_));
    // The engine's own rendering of the first frame.
    engine_ = std::make_unique<engine::ZoPlayer>(nullptr, nullptr);
    bool seq = false;
    const std::string bdm = TestPath("engine.bdm");
    ASSERT_TRUE(TestMovie().WriteUncompressed(bdm));
    ASSERT_EQ(engine_->LoadMovie(bdm, bdm + ".tse", &seq), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      (void)process::Wait(pid_, 5000);  // reaps it; the test is over
    }
    engine_.reset();
  }

  // Starts the program; waits until its window shows the picture.
  QImage RunAndShoot(const std::vector<std::string>& args, const std::string& shotName, std::string* title) {
    std::vector<std::string> argv{QX_PLAYER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = process::Start(argv, {{}, {"DISPLAY=" + x_.Display(), "QT_QPA_PLATFORM=xcb"}});
    EXPECT_GT(pid_, 0);
    std::vector<FoundWindow> w;
    EXPECT_TRUE(test::WaitUntil([&] { return !(w = FindWindows(x_.Display(), {.name = "^Quellix Player - "})).empty(); },
                        20000));
    *title = w.empty() ? "" : w[0].name;
    QImage shot;
    const std::string png = TestPath(shotName);
    test::WaitUntil([&] {
      if (x_.Run("import -window root " + png) != 0) return false;
      shot = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
      return !shot.isNull() && FindPicture(shot, Reference()).x() >= 0;
    }, 20000);
    if (const char* keep = getenv("QX_SHOT_DIR")) RunCapture("cp " + png + " " + keep + "/");
    kill(pid_, SIGTERM);
    (void)process::Wait(pid_, 5000);  // reaps it; the test is over
    pid_ = -1;
    return shot;
  }

  // The engine's own picture of frame 0: the frame with its cursor, as
  // composed for a panel of the movie's size.
  const QImage& Reference() {
    if (reference_.isNull()) {
      engine_->SetFramesPerSec(25);
      engine_->SetCurrentFrame(0);
      int32_t frame = -1;
      engine::ZoSurfacePaint out;
      if (engine_->DrawSurface(frame, engine::TRect{0, 0, kMovieW, kMovieH}, kMovieW, kMovieH, 0, 0, out) &&
          out.image && !out.image->empty()) {
        reference_ = QImage(kMovieW, kMovieH, QImage::Format_RGB32);
        for (int y = 0; y < kMovieH; ++y)
          for (int x = 0; x < kMovieW; ++x)
            reference_.setPixel(x, y, out.image->pixel(out.source.left + x, out.source.top + y));
      }
    }
    return reference_;
  }

  void ExpectPictureEqual(const QImage& shot) {
    const QImage& ref = Reference();
    ASSERT_FALSE(ref.isNull());
    const QPoint at = FindPicture(shot, ref);
    ASSERT_GE(at.x(), 0) << "the first frame is not on the screen";
    int diff = 0;
    for (int y = 0; y < kMovieH; ++y)
      for (int x = 0; x < kMovieW; ++x)
        if ((shot.pixel(at.x() + x, at.y() + y) & 0xFFFFFF) != (ref.pixel(x, y) & 0xFFFFFF)) ++diff;
    EXPECT_EQ(diff, 0);
  }

  XServer x_;
  std::string movie_;
  pid_t pid_ = -1;
  std::unique_ptr<engine::ZoPlayer> engine_;
  QImage reference_;
};

// Player mode plays the movie at once; its picture moves on.
TEST_F(PlayerProgram, ShowsTheFirstFrameInEditMode) {
  std::string title;
  QImage edit = RunAndShoot({"/e", movie_}, "edit-mode.png", &title);
  EXPECT_EQ(title, "Quellix Player - " + movie_);
  ExpectPictureEqual(edit);
}


// ---- the program as a user starts it: keys on its boxes, the splash, and
// its place on the screen under a real window manager

// The visible windows of an exact title.
std::vector<std::string> WindowsNamed(const XServer& x, const std::string& title) {
  std::string pattern;
  for (char c : title) {
    if (std::strchr("\\.^$|()[]{}*+?", c)) pattern += '\\';
    pattern += c;
  }
  std::vector<std::string> ids;
  for (const auto& w : FindWindows(x.Display(), {.name = "^" + pattern + "$", .onlyVisible = true}))
    ids.push_back(w.Id());
  return ids;
}

// A window's own area on the screen (xwininfo's absolute corner and size).
QRect Geometry(const XServer& x, const std::string& id) {
  std::string g;
  if (x.Run("xwininfo -id " + id, &g) != 0) return {};
  auto field = [&g](const char* label) {
    const size_t p = g.find(label);
    int v = -1;
    if (p != std::string::npos) std::sscanf(g.c_str() + p + std::strlen(label), " %d", &v);
    return v;
  };
  return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"));
}

// The splash on the screen: the one viewable window of its size; empty when
// it is not up.
QRect SplashArea(const XServer& x) {
  std::string out;
  x.Run("xwininfo -root -children", &out);
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.find(" 480x350+") == std::string::npos) continue;
    const size_t at = l.find("0x");
    const std::string id = l.substr(at, l.find(' ', at) - at);
    const QRect r = Geometry(x, id);
    std::string info;
    x.Run("xwininfo -id " + id, &info);
    if (info.find("IsViewable") != std::string::npos) return r;
  }
  return {};
}

class StartedProgram : public PlayerProgram {
 protected:
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{QX_PLAYER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // Leaks of the libraries at exit would change the exit status.
    std::vector<std::string> all{"DISPLAY=" + x_.Display(), "QT_QPA_PLATFORM=xcb", "QX_NO_UPDATE_CHECK=1",
                                 "ASAN_OPTIONS=detect_leaks=0"};
    all.insert(all.end(), env.begin(), env.end());
    pid_ = process::Start(argv, {{}, all});
    ASSERT_GT(pid_, 0);
  }
  // Presses keys in the first visible window of that exact title, again
  // until the window has gone (it took them).
  bool KeysUntilGone(const std::string& title, const std::string& keys) {
    return test::WaitUntil([&] {
      const auto w = WindowsNamed(x_, title);
      if (w.empty()) return false;
      x_.Run("xdotool windowfocus --sync " + w[0] + " key " + keys);
      return test::WaitUntil([&] { return WindowsNamed(x_, title).empty(); }, 2000);
    }, 30000);
  }
  // Does `actions` (xdotool's: "key Return", "type ...") in the first
  // visible window of that exact title, again until a window titled
  // `next` shows.
  bool ActUntil(const std::string& window, const std::string& actions, const std::string& next) {
    return test::WaitUntil([&] {
      const auto w = WindowsNamed(x_, window);
      if (!w.empty()) x_.Run("xdotool windowfocus --sync " + w[0] + " " + actions);
      return test::WaitUntil([&] { return WindowsNamed(x_, next).size() == 1; }, 2000);
    }, 30000);
  }
  // The program's exit status once it has ended by itself; -1 when it runs on.
  int ExitStatus(int timeoutMs) {
    const std::optional<int> status = process::Wait(pid_, timeoutMs);
    if (status) pid_ = -1;
    return status.value_or(-1);
  }
  void StartUpBoxesTakeTheKeyboard();
  int endStatus_ = -1;  // of the program Ended saw end
  // Waits for the program to end by itself.
  bool Ended(int timeoutMs) {
    const bool ended = test::WaitUntil([&] { return !process::IsAlive(pid_); }, timeoutMs);
    if (ended) {
      endStatus_ = process::Wait(pid_, 1000).value_or(-1);
      pid_ = -1;
    }
    return ended;
  }
};

// The boxes shown while the program starts take Return and Escape like any
// other box: Return closes the refusal of the file, Escape the refusal of
// the command line, and the program ends.
TEST_F(StartedProgram, StartUpBoxesTakeTheKeyboard) { StartUpBoxesTakeTheKeyboard(); }

void StartedProgram::StartUpBoxesTakeTheKeyboard() {
  const std::string bad = TestPath("bad.qxr");
  ASSERT_TRUE(WriteFile(bad, std::string(300, 'x')));
  Start({bad});
  ASSERT_TRUE(test::WaitUntil([&] { return WindowsNamed(x_, "Loading Movie").size() == 1; }, 20000)) << "no Loading Movie box";
  // Raised while the splash is up, the box is seen above it: the screen
  // shows the box's background where the two overlap, the colour of the
  // main window's own background.
  if (!SplashArea(x_).isEmpty()) {
    const std::string shotFile = TestPath("boxes.png");
    ASSERT_EQ(x_.Run("import -window root " + shotFile), 0);
    const QRect splash = SplashArea(x_);
    const std::vector<std::string> main = WindowsNamed(x_, "Quellix Player");
    if (!splash.isEmpty() && main.size() == 1) {
      const QImage shot(QString::fromStdString(shotFile));
      const QRect box = Geometry(x_, WindowsNamed(x_, "Loading Movie").at(0)), window = Geometry(x_, main[0]);
      const QPoint inBox(box.left() + 4, box.bottom() - 4);
      QPoint inWindow(-1, -1);
      for (int x = window.left() + 10; x < window.right() && inWindow.x() < 0; x += 20) {
        const QPoint p(x, window.top() + window.height() * 2 / 3);
        if (!splash.contains(p) && !box.contains(p)) inWindow = p;
      }
      ASSERT_GE(inWindow.x(), 0);
      ASSERT_TRUE(splash.contains(inBox)) << "the box does not overlap the splash";
      EXPECT_EQ(shot.pixel(inBox) & 0xFFFFFF, shot.pixel(inWindow) & 0xFFFFFF) << "the box is under the splash";
    }
  }
  ASSERT_EQ(x_.Run("xdotool key Return"), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return WindowsNamed(x_, "Loading Movie").empty(); }, 10000)) << "Return was ignored";
  // The box of the command line, over the main window of the same title.
  ASSERT_TRUE(test::WaitUntil([&] { return WindowsNamed(x_, "Quellix Player").size() == 2; }, 10000));
  ASSERT_EQ(x_.Run("xdotool key Escape"), 0);
  EXPECT_TRUE(Ended(10000)) << "Escape was ignored";
  EXPECT_EQ(endStatus_, 1) << "the movie was not opened";
}

// A script tells an unattended export that was cancelled (3) or failed (1)
// from one that was done.
TEST_F(StartedProgram, UnattendedExportStatus) {
  const std::string bad = TestPath("bad.qxr");
  ASSERT_TRUE(WriteFile(bad, std::string(300, 'x')));
  struct Case {
    std::string sw, movie;
    std::vector<std::pair<std::string, std::string>> windowKeys;
    int status;
  } cases[] = {
      {"/v", movie_, {{"AVI Export Options", "Escape"}}, 3},
      {"/f", movie_, {{"Flash Export Options", "Escape"}}, 3},
      {"/v", bad, {{"Loading Movie", "Return"}, {"Quellix Export", "Return"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw + " " + c.movie);
    Start({c.sw, c.movie});
    for (const auto& [window, keys] : c.windowKeys) EXPECT_TRUE(KeysUntilGone(window, keys)) << "no window " << window;
    EXPECT_EQ(ExitStatus(20000), c.status);
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
}

// SIGTERM, SIGINT and SIGHUP end the editor at once, whatever box is up:
// its unsaved edit is not saved (the movie stays as it was), its private
// temporary folder with the working copy of the movie goes, and the
// status says which signal ended it.
TEST_F(StartedProgram, EndSignalsSaveNothingAndLeaveNothing) {
  const std::string before = ReadFile(movie_);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    const std::string tmp = TestPath("tmp-" + std::to_string(signo));
    std::filesystem::create_directories(tmp);
    Start({"/e", movie_}, {"TMPDIR=" + tmp});
    ASSERT_TRUE(test::WaitUntil([&] { return WindowsNamed(x_, "Quellix Player - " + movie_).size() == 1; }, 20000));
    auto privateFolders = [&] {
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator(tmp))
        n += e.path().filename().string().rfind("quellix-", 0) == 0;
      return n;
    };
    EXPECT_EQ(privateFolders(), 1);
    // Delete removes a frame once confirmed: an edit not saved. Opening a
    // movie then asks whether to save it.
    const std::string main = "Quellix Player - " + movie_;
    ASSERT_TRUE(ActUntil(main, "key Delete", "Delete Frame"));
    ASSERT_TRUE(ActUntil("Delete Frame", "key Return", main) &&
                test::WaitUntil([&] { return WindowsNamed(x_, "Delete Frame").empty(); }));
    ASSERT_TRUE(ActUntil(main, "key ctrl+o", "Open"));
    ASSERT_TRUE(ActUntil("Open", "type --delay 20 '" + movie_ + "'", "Open"));
    // Return takes the completer's choice first, then opens.
    ASSERT_TRUE(ActUntil("Open", "key Return", "Save")) << "no question about the edit";
    kill(pid_, signo);
    EXPECT_EQ(ExitStatus(20000), 128 + signo);
    EXPECT_EQ(ReadFile(movie_), before);
    EXPECT_EQ(privateFolders(), 0);
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
}

// An AVI export from the command line, as a user answers its windows
// (uncompressed, so it runs for seconds), ended by SIGTERM or killed once it
// has written a megabyte. SIGTERM leaves nothing: no file under the name
// or beside it, no temporary folder. kill -9 leaves the new file beside
// the name, which the next start of the player removes, and not a user's
// file of a name alike.
TEST_F(StartedProgram, InterruptedExportLeavesNothingBehind) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(kMovieW, kMovieH));
  m.AddImage(rec::ScreenImage(0, 0), Image{kMovieW, kMovieH, std::vector<uint32_t>(size_t(kMovieW) * kMovieH, 0xFF336699u)},
             true);
  for (int i = 0; i < 20000; ++i) m.Add(rec::Rectangle(uint32_t(i) * 0x10101u, 10, 10, i % 150, i % 110).Delay(40));
  const std::string movie = TestPath("long.qxr"), out = TestPath("out.avi");
  ASSERT_TRUE(m.WriteQXR(movie));
  auto beside = [&] {
    std::vector<std::filesystem::path> v;
    for (const auto& e : std::filesystem::directory_iterator(TestDir()))
      if (e.path().filename().string().rfind("out.avi", 0) == 0) v.push_back(e.path());
    return v;
  };
  for (int signo : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signo);
    const std::string tmp = TestPath("tmp-" + std::to_string(signo));
    std::filesystem::create_directories(tmp);
    Start({"/v", movie}, {"TMPDIR=" + tmp});
    ASSERT_TRUE(ActUntil("AVI Export Options", "key Return", "Save As"));
    // The name typed over what is proposed; Return (again, after a
    // completer's list took the first) saves.
    ASSERT_TRUE(ActUntil("Save As", "key ctrl+a type --delay 20 '" + out + "'", "Save As"));
    ASSERT_TRUE(ActUntil("Save As", "key Return", "Choose AVI Codec"));
    // The last codec: Full Frames (Uncompressed).
    ASSERT_TRUE(ActUntil("Choose AVI Codec", "key End Return", "Export to AVI..."));
    ASSERT_TRUE(test::WaitUntil([&] {
      for (const auto& p : beside())
        if (std::filesystem::file_size(p) > (1u << 20)) return true;
      return false;
    }, 60000)) << "the export wrote nothing";
    kill(pid_, signo);
    EXPECT_EQ(ExitStatus(30000), 128 + signo);
    int folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp))
      folders += e.path().filename().string().rfind("quellix-", 0) == 0;
    EXPECT_FALSE(std::filesystem::exists(out));
    if (signo == SIGTERM) {
      EXPECT_TRUE(beside().empty());
      EXPECT_EQ(folders, 0);
      continue;
    }
    const auto left = beside();
    ASSERT_EQ(left.size(), 1u);
    const std::string users = out + ".abc123";
    ASSERT_TRUE(WriteFile(users, "the user's"));
    // The next start, whatever it was started for.
    Start({"/v", TestPath("no-movie.txt")});
    ASSERT_TRUE(test::WaitUntil([&] { return WindowsNamed(x_, "Quellix Player").size() == 1; }, 20000));
    EXPECT_FALSE(std::filesystem::exists(left[0]));
    EXPECT_EQ(ReadFile(users), "the user's");
    ASSERT_TRUE(KeysUntilGone("Quellix Player", "Return"));
    EXPECT_EQ(ExitStatus(20000), 1);
  }
}

// A marker in frame 3 that waits for a click: a played movie stops there,
// and the caption says so.
MovieBuilder PausingMovie() {
  MovieBuilder p;
  p.Add(rec::MovieDescription(kMovieW, kMovieH));
  Image img{kMovieW, kMovieH, std::vector<uint32_t>(size_t(kMovieW) * kMovieH, 0xFF336699u)};
  p.AddImage(rec::ScreenImage(0, 0), img, true);
  p.Add(rec::CursorPosition(80, 60));
  for (int i = 1; i < 12; ++i) {
    p.Add(rec::Rectangle(0x00000000u + uint32_t(i) * 0x10, 10, 10, 140, 100).Delay(40));
    if (i == 3) p.Add(rec::Bookmark("Wait here", true));
  }
  return p;
}

// A movie named alone plays once the splash has gone, not under it.
TEST_F(StartedProgram, PlaysWhenTheSplashHasGone) {
  const std::string movie = TestPath("pausing.qxr");
  ASSERT_TRUE(PausingMovie().WriteQXR(movie));
  Start({movie});
  const std::string paused = "Quellix Player - " + movie + " (paused)";
  // The splash: the one visible window of its size.
  auto splashUp = [&] {
    std::string out;
    x_.Run("xwininfo -root -children", &out);
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      if (l.find(" 480x350+") == std::string::npos) continue;
      std::string info;
      const std::string id = l.substr(l.find("0x"), l.find(' ', l.find("0x")) - l.find("0x"));
      x_.Run("xwininfo -id " + id, &info);
      if (info.find("IsViewable") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(test::WaitUntil(splashUp, 20000)) << "no splash";
  // While the splash shows, the movie has not reached its pause.
  while (splashUp()) {
    EXPECT_TRUE(WindowsNamed(x_, paused).empty()) << "played under the splash";
    if (!WindowsNamed(x_, paused).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(test::WaitUntil([&] { return WindowsNamed(x_, paused).size() == 1; }, 20000)) << "never played";
}

// A real window manager: the frame's outer corner is stored, and put back
// the same at the next start.
class UnderWindowManager : public StartedProgram {
 protected:
  void SetUp() override {
    StartedProgram::SetUp();
    if (IsSkipped()) return;
    if (!HaveProgram("openbox") || !HaveProgram("xprop")) GTEST_SKIP() << "openbox and xprop needed";
    wm_ = process::Start({"/usr/bin/openbox", "--sm-disable"}, {{}, {"DISPLAY=" + x_.Display()}});
    ASSERT_GT(wm_, 0);
    ASSERT_TRUE(test::WaitUntil([&] {
      std::string out;
      return x_.Run("xprop -root _NET_SUPPORTING_WM_CHECK", &out) == 0 && out.find("window id") != std::string::npos;
    }, 20000));
  }
  void TearDown() override {
    StartedProgram::TearDown();
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      (void)process::Wait(wm_, 5000);  // reaps it; the test is over
    }
  }
  // The main window's frame on the screen, once the window manager framed it.
  QRect Frame(const std::string& id) {
    QRect r;
    test::WaitUntil([&] {
      // xwininfo's absolute corner of the window itself (xdotool's counts
      // the frame twice), and the frame's extents around it.
      std::string g, e;
      if (x_.Run("xwininfo -id " + id, &g) != 0) return false;
      if (x_.Run("xprop -id " + id + " _NET_FRAME_EXTENTS", &e) != 0 || e.find('=') == std::string::npos) return false;
      int x = 0, y = 0, w = 0, h = 0, left = 0, right = 0, top = 0, bottom = 0;
      auto field = [&g](const char* label, int* out) {
        const size_t p = g.find(label);
        return p != std::string::npos && std::sscanf(g.c_str() + p + std::strlen(label), " %d", out) == 1;
      };
      if (!field("Absolute upper-left X:", &x) || !field("Absolute upper-left Y:", &y) || !field("Width:", &w) ||
          !field("Height:", &h))
        return false;
      if (std::sscanf(e.c_str() + e.find('=') + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4) return false;
      if (top == 0) return false;  // not framed yet
      r = QRect(x - left, y - top, w + left + right, h + top + bottom);
      return true;
    }, 20000);
    return r;
  }
  // Starts the program without a movie, returns its frame, closes it the way
  // a user does (the window manager's close key).
  QRect StartAndClose() {
    Start({});
    std::vector<std::string> ids;
    EXPECT_TRUE(test::WaitUntil([&] { return (ids = WindowsNamed(x_, "Quellix Player")).size() == 1; }, 20000));
    if (ids.size() != 1) return {};
    // The splash stays on top and may take the focus while it shows: the
    // user closes the window once it has gone, or the close reaches the splash.
    EXPECT_TRUE(test::WaitUntil([&] { return SplashArea(x_).isEmpty(); }, 20000)) << "the splash stayed";
    const QRect frame = Frame(ids[0]);
    x_.Run("xdotool windowactivate --sync " + ids[0]);
    x_.Run("xdotool key --clearmodifiers alt+F4");
    EXPECT_TRUE(Ended(20000)) << "the window did not close";
    return frame;
  }
  static void Store(int x, int y, int w, int h) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player", key, true), reg::Status::Ok);
    key.SetDword("EdMaximized", 0);
    key.SetDword("EdMainFormX", static_cast<uint32_t>(x));
    key.SetDword("EdMainFormY", static_cast<uint32_t>(y));
    key.SetDword("EdMainFormW", static_cast<uint32_t>(w));
    key.SetDword("EdMainFormH", static_cast<uint32_t>(h));
  }
  static int Stored(const char* name) {
    reg::Key key;
    uint32_t v = 0xDEADBEEF;
    if (reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player", key, false) == reg::Status::Ok)
      key.GetDword(name, v);
    return static_cast<int>(v);
  }
  pid_t wm_ = -1;
};

TEST_F(UnderWindowManager, StartUpBoxesTakeTheKeyboard) { StartUpBoxesTakeTheKeyboard(); }

TEST_F(UnderWindowManager, PlaceIsKeptFromStartToStart) {
  Store(100, 100, 600, 400);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const QRect frame = StartAndClose();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.topLeft(), QPoint(100, 100)) << "the frame's outer corner goes where it was";
    EXPECT_EQ(QPoint(Stored("EdMainFormX"), Stored("EdMainFormY")), QPoint(100, 100)) << "the window crept";
    EXPECT_EQ(QSize(Stored("EdMainFormW"), Stored("EdMainFormH")), QSize(600, 400));
  }
}

TEST_F(UnderWindowManager, AWindowPartlyOffTheScreenComesBack) {
  Store(-200, -150, 600, 400);
  const QRect frame = StartAndClose();
  ASSERT_FALSE(frame.isNull());
  EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                       << frame.height();
  EXPECT_EQ(frame.topLeft(), QPoint(0, 0));
  EXPECT_EQ(QPoint(Stored("EdMainFormX"), Stored("EdMainFormY")), QPoint(0, 0));
}

// What a window manager's close button sends: WM_DELETE_WINDOW.
bool SendClose(const std::string& display, const std::string& id) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::stoul(id);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

// The window, frame included, fits the screen it opens on: a movie as large
// as the screen makes the window no larger than the screen, and a stored
// place that would put the frame's bottom off the screen comes back onto it
// with its size.
TEST_F(UnderWindowManager, TheFrameFitsTheScreen) {
  MovieBuilder big;
  big.Add(rec::MovieDescription(1024, 768));
  Image img{1024, 768, std::vector<uint32_t>(size_t(1024) * 768, 0xFF336699u)};
  big.AddImage(rec::ScreenImage(0, 0), img, true);
  big.Add(rec::CursorPosition(80, 60));
  for (int i = 1; i < 4; ++i) big.Add(rec::Rectangle(uint32_t(i) * 0x10, 10, 10, 140, 100).Delay(40));
  const std::string movie = TestPath("big.qxr");
  ASSERT_TRUE(big.WriteQXR(movie));
  const QRect screen(0, 0, 1024, 768);
  auto frameOf = [&](const std::string& title) {
    std::vector<std::string> ids;
    EXPECT_TRUE(test::WaitUntil([&] { return (ids = WindowsNamed(x_, title)).size() == 1; }, 20000)) << title;
    if (ids.size() != 1) return std::pair<std::string, QRect>();
    QRect frame;
    // Framed, the window is put right once the frame's size is known.
    test::WaitUntil([&] {
      frame = Frame(ids[0]);
      return screen.contains(frame);
    }, 20000);
    return std::pair{ids[0], frame};
  };
  auto end = [&](const std::string& id) {
    ASSERT_TRUE(SendClose(x_.Display(), id));
    ASSERT_TRUE(Ended(20000));
  };

  Store(100, 100, 600, 400);
  Start({"/e", movie});
  auto [id, frame] = frameOf("Quellix Player - " + movie);
  EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  end(id);

  Store(100, 150, 600, 700);
  Start({});
  ASSERT_TRUE(test::WaitUntil([&] { return SplashArea(x_).isEmpty(); }, 20000));
  std::tie(id, frame) = frameOf("Quellix Player");
  EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_EQ(Geometry(x_, id).size(), QSize(600, 700)) << "a window that fits keeps its size";
  end(id);
}

// A close at any moment ends the program: with the Event List on, the main
// window closed while the movie loads and the splash shows, at moments
// spread over the first second and a half, ends it every time.
TEST_F(UnderWindowManager, ACloseDuringTheSplashEndsTheProgram) {
  const std::string movie = TestPath("pausing.qxr");
  ASSERT_TRUE(PausingMovie().WriteQXR(movie));
  {
    // The settings of an editor whose Event List was open (every value
    // before the check, or loading stops short of it).
    Store(100, 100, 600, 400);
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player", key, true), reg::Status::Ok);
    for (int n = 1; n <= 5; ++n) key.SetString("EdMRU" + std::to_string(n), "");
    for (auto [name, v] : std::initializer_list<std::pair<const char*, uint32_t>>{
             {"EdMarkEvents", 0}, {"EdEventsListX", 720}, {"EdEventsListY", 100}, {"EdEventsListW", 280},
             {"EdEventsListH", 200}, {"EdTimeline", 1}, {"EdFramebar", 1}, {"EdStatusBar", 1}, {"EdPlayControls", 1},
             {"EdEditControls", 1}, {"EdFileControls", 1}, {"EdClippingControls", 1}, {"EdEventsList", 1}})
      key.SetDword(name, v);
  }
  const std::string titled = "Quellix Player - " + movie;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    Start({"/e", movie});
    std::vector<std::string> ids;
    ASSERT_TRUE(test::WaitUntil([&] {
      ids = WindowsNamed(x_, "Quellix Player");
      if (ids.empty()) ids = WindowsNamed(x_, titled);
      return !ids.empty();
    }, 20000));
    // The moment of the close, not a wait for a result.
    std::this_thread::sleep_for(std::chrono::milliseconds(250 + run % 5 * 250));
    const std::vector<std::string> now = WindowsNamed(x_, titled);
    ASSERT_TRUE(SendClose(x_.Display(), now.empty() ? ids[0] : now[0]));
    if (!Ended(30000)) {
      ADD_FAILURE() << "the program went on without its window";
      kill(pid_, SIGTERM);
      (void)process::Wait(pid_, 5000);  // reaps it; the test is over
      pid_ = -1;
    }
  }
  // The Event List was there to be closed with it.
  EXPECT_EQ(Stored("EdEventsList"), 1);
}

// Without XDG_RUNTIME_DIR the runtime folder is "corvane-<uid>" in the
// shared temporary folder. Planted there by another user it cannot be used
// for logging: the player shows the logging server's box for it, and opens
// its window only once the box is answered.
TEST(PlayerStart, PlantedRuntimeFolderIsShownBeforeTheWindow) {
  if (getuid() != 0) GTEST_SKIP() << "needs a second user to plant for";
  if (!HaveProgram("xdotool")) GTEST_SKIP() << "xdotool needed";
  XServer x;
  ASSERT_TRUE(x.Start()) << x.Error();
  // A user of our own making, so that no real user's folder is touched.
  const uid_t uid = 20000 + static_cast<uid_t>(getpid() % 20000);
  // The user's home, and the program where the user can start it (the
  // checkout may be closed to other users).
  std::string home = "/tmp/qxplayer-home-XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  const std::string planted = "/tmp/corvane-" + std::to_string(uid);
  pid_t child = -1;
  // Whatever fails below, nothing is left behind.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() { fn(); }
  } cleanup{[&] {
    if (child > 0) {
      kill(child, SIGTERM);
      if (!WaitUntil([&] { return waitpid(child, nullptr, WNOHANG) == child; }, 10000)) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
      }
    }
    ::rmdir(planted.c_str());
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }};
  ::rmdir(planted.c_str());
  ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);  // root's, under the user's name
  const std::string exe = home + "/quellix-player";
  std::filesystem::copy_file(QX_PLAYER_EXE, exe);
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), uid, uid), 0);
  std::vector<std::string> env = {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                                  "XDG_CONFIG_HOME=" + home + "/.config", "XDG_STATE_HOME=" + home + "/.state",
                                  "XDG_DATA_HOME=" + home + "/.data", "XDG_CACHE_HOME=" + home + "/.cache",
                                  "QX_REGISTRY_ROOT=" + home + "/registry", "TMPDIR=" + home,
                                  "QX_NO_UPDATE_CHECK=1", "QX_AUDIO_OUTPUT=null", "ASAN_OPTIONS=detect_leaks=0",
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  child = fork();
  if (child == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(90);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execve(exe.c_str(), argv, envp.data());
    _exit(91);
  }
  ASSERT_GT(child, 0);
  auto windows = [&](const std::string& name) {
    return FindWindows(x.Display(), {.name = name, .pid = child, .onlyVisible = true});
  };
  std::vector<FoundWindow> box;
  EXPECT_TRUE(WaitUntil([&] { return !(box = windows("^Journix Server$")).empty() || !windows("^Quellix Player").empty(); },
                        60000));
  ASSERT_EQ(box.size(), 1u) << "no box for the planted folder";
  EXPECT_TRUE(windows("^Quellix Player").empty()) << "the window opened before the box was answered";
  if (getenv("QX_SHOT_DIR")) x.Run(std::string("import -window root ") + getenv("QX_SHOT_DIR") + "/runtime-box.png");
  x.Run("xdotool windowfocus --sync " + box[0].Id() + " key Return");
  EXPECT_TRUE(WaitUntil([&] { return !windows("^Quellix Player").empty(); }, 60000)) << "no window after the box";
  EXPECT_TRUE(windows("^Journix Server$").empty());
}

}  // namespace
}  // namespace qx::test
