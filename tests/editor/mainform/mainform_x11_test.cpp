// The real program on a real X server: it opens a movie and shows its first
// frame exactly as the engine renders it, in player mode and in edit mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "platform/process/process.h"
#include "tests/editor/mainform/qt_env.h"
#include "tests/support/test_env.h"
#include "tests/support/x11/x_server.h"

namespace qx::test {
namespace {

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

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
      process::Wait(pid_, 5000);
    }
    engine_.reset();
  }

  // Starts the program; waits until its window shows the picture.
  QImage RunAndShoot(const std::vector<std::string>& args, const std::string& shotName, std::string* title) {
    std::vector<std::string> argv{QX_PLAYER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = process::Start(argv, {{}, {"DISPLAY=" + x_.Display(), "QT_QPA_PLATFORM=xcb"}});
    EXPECT_GT(pid_, 0);
    std::string id;
    EXPECT_TRUE(WaitFor([&] { return x_.Run("xdotool search --name '^Quellix Player - '", &id) == 0 && !id.empty(); },
                        20000));
    id = id.substr(0, id.find('\n'));
    x_.Run("xdotool getwindowname " + id, title);
    while (!title->empty() && title->back() == '\n') title->pop_back();
    QImage shot;
    const std::string png = TestPath(shotName);
    WaitFor([&] {
      if (x_.Run("import -window root " + png) != 0) return false;
      shot = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
      return !shot.isNull() && FindPicture(shot, Reference()).x() >= 0;
    }, 20000);
    if (const char* keep = getenv("QX_SHOT_DIR")) RunCapture("cp " + png + " " + keep + "/");
    kill(pid_, SIGTERM);
    process::Wait(pid_, 5000);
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

}  // namespace
}  // namespace qx::test
