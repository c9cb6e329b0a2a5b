/*
 * Gives the whole test binary one QApplication through a gtest global environment. It defaults to
 * the offscreen platform and a private runtime directory when those variables are unset. The
 * thread module's synchronize wakeup is routed into the Qt event loop. PumpEvents spins that loop
 * and drains the synchronize queue until a predicate holds or time runs out. The pattern test
 * movie is built here too.
 */
#include "tests/editor/mainform/qt_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <memory>

#include "platform/gdi/image32.h"
#include "platform/thread/thread.h"

namespace qx::test {
namespace {
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // These are static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char arg0[] = "editor_main_tests";
    static char* argv[] = {arg0, nullptr};
    // A platform or runtime directory that is already set wins; only a missing one gets a default.
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!getenv("XDG_RUNTIME_DIR")) {
      std::string d = std::filesystem::temp_directory_path().string() + "/qxqt-XXXXXX";
      // mkdtemp rewrites the XXXXXX in d in place. If it fails, the variable stays unset and
      // TearDown removes nothing.
      if (mkdtemp(d.data())) {
        dir_ = d;
        setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
      }
    }
    app_ = std::make_unique<QApplication>(argc, argv);
    // The wakeup posts a queued call, so draining runs inside the event loop rather than on the
    // caller's thread. Once no application exists it does nothing.
    thread::SetSynchronizeWakeup([] {
      if (auto* a = QCoreApplication::instance())
        QMetaObject::invokeMethod(a, [] { thread::DrainSynchronizeQueue(); }, Qt::QueuedConnection);
    });
  }
  void TearDown() override {
    // The wakeup is cleared before the application goes, so nothing posts to a destroyed instance.
    thread::SetSynchronizeWakeup({});
    app_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

 private:
  std::unique_ptr<QApplication> app_;
  std::string dir_;
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

bool PumpEvents(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    // Checking pred once more after the timeout lets a condition met during the last pass still
    // count.
    if (t.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The queue is also drained directly, so queued work runs even if no wakeup event arrived.
    thread::DrainSynchronizeQueue();
  }
  return true;
}

uint32_t PatternPixel(int x, int y) {
  const uint32_t r = (x * 37 + y * 11) & 0xFF, g = (x * 5 + y * 29) & 0xFF, b = ((x ^ y) * 13) & 0xFF;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

MovieBuilder TestMovie() {
  MovieBuilder m;
  m.Add(rec::MovieDescription(kMovieW, kMovieH));
  Image img{kMovieW, kMovieH, std::vector<uint32_t>(size_t(kMovieW) * kMovieH)};
  for (int y = 0; y < kMovieH; ++y)
    for (int x = 0; x < kMovieW; ++x) img.px[size_t(kMovieH - 1 - y) * kMovieW + x] = PatternPixel(x, y);
  m.AddImage(rec::ScreenImage(0, 0), img, true);
  m.Add(rec::CursorPosition(80, 60));
  for (int i = 1; i < 12; ++i) {
    Rec r = rec::Rectangle(0x00000000u + uint32_t(i) * 0x10, 10, 10, 140, 100);
    r.Delay(40);
    m.Add(r);
    if (i == 3) m.Add(rec::Bookmark("Chapter one"));
    if (i == 5) m.Add(rec::KeyPress('A', 0, 0, 'A', 30));
    if (i == 8) m.Add(rec::Text(1, "Hello", 10, 10, 60, 30));
  }
  return m;
}

}  // namespace qx::test
