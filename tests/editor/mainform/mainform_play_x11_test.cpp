// Playing the example movie end to end in the real window on an X server,
// with its sound track on a PulseAudio null sink; the synthetic movie's
// known picture for the views.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "engine/sound/soundplayer.h"
#include "platform/gdi/qt_image.h"
#include "platform/process/process.h"
#include "platform/thread/thread.h"
#include "tests/support/audio/pulse_server.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/engine/example_movie.h"
#include "tools/example/recorded_example.h"

namespace qx::editor {
namespace {

[[maybe_unused]] ::testing::Environment* const g_env =
    test::AddQtApp({.name = "editor_play_x11_tests", .server = test::XServerOptions{.width = 1280, .height = 1024}});

// Where `part` lies in `shot`, exactly, or (-1, -1).
QPoint Find(const QImage& shot, const QImage& part) {
  if (part.isNull() || part.width() > shot.width() || part.height() > shot.height()) return {-1, -1};
  for (int y = 0; y + part.height() <= shot.height(); ++y)
    for (int x = 0; x + part.width() <= shot.width(); ++x) {
      bool ok = true;
      for (int py = 0; py < part.height() && ok; py += 3)
        for (int px = 0; px < part.width() && ok; px += 3)
          ok = (shot.pixel(x + px, y + py) & 0xFFFFFF) == (part.pixel(px, py) & 0xFFFFFF);
      if (ok) return {x, y};
    }
  return {-1, -1};
}

QImage Screenshot(const std::string& name) {
  const std::string png = test::TestPath(name);
  if (test::RunCapture("DISPLAY=" + test::QtAppDisplay() + " import -window root " + png) != 0) return {};
  if (const char* keep = getenv("QX_SHOT_DIR")) test::RunCapture("cp " + png + " " + keep + "/");
  return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
}

// The recorded example open in the player window, its sound on a PulseAudio
// null sink, every message box caught.
class PlayExample : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::QtAppDisplay().empty()) GTEST_SKIP() << "no X server";
    if (!test::HaveProgram("pulseaudio")) GTEST_SKIP() << "pulseaudio needed";
    ASSERT_TRUE(pulse_.Start());
    setenv("QX_AUDIO_OUTPUT", "pulse", 1);
    const std::string movie = test::TestPath("example.qxr");
    ASSERT_TRUE(test::WriteFile(movie, test::ReadFile(QX_EXAMPLE_MOVIE)));
    form_ = std::make_unique<TMainForm>(std::vector<std::string>{"/usr/bin/quellix-player", "/e", movie});
    TMainForm& f = *form_;
    f.show();
    ASSERT_TRUE(test::PumpUntil([&] { return f.nTotalFrames > 0 && f.isVisible() && f.PlayPanel->isVisible(); }));
    ASSERT_EQ(f.Document()->GetPlayer()->sounds().size(), 1u);
  }
  void TearDown() override {
    if (form_) form_->FrameObserver = nullptr;
  }

  test::PulseServer pulse_;
  test::MessageCapture boxes_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(PlayExample, PlaysToTheEndWithItsSoundInStep) {
  if (!test::HaveProgram("import")) GTEST_SKIP() << "imagemagick needed";
  TMainForm& f = *form_;
  const int total = f.nTotalFrames;
  const int d = f.nMsPerFrame;
  ASSERT_EQ(d, 40);
  sound::TSoundPlayer* tone = f.Document()->GetPlayer()->sounds()[0]->player.get();  // the spoken line
  ASSERT_NE(tone, nullptr);
  const int64_t toneMs = tone->GetDuration();
  ASSERT_GT(toneMs, 3000);

  std::vector<int> frames;
  std::vector<std::pair<int, int64_t>> drift;  // frame, sound position - frame time
  int resumedAt = -1;  // a resumed stream settles over its first frames
  int lateFrames = 0;
  f.FrameObserver = [&](int frame, int count) {
    EXPECT_EQ(count, total);
    frames.push_back(frame);
    // Once the tone has settled, and while it still sounds. A frame shows
    // once its sound is heard; a frame the busy machine handed over late
    // reads the sound ahead by that lateness and is left out.
    if (frame < 5 || int64_t(frame + 1) * d >= toneMs || (resumedAt >= 0 && frame <= resumedAt + 2)) return;
    const int64_t ahead = tone->GetPosition() - int64_t(frame) * d;
    if (ahead > 20) ++lateFrames;
    else drift.emplace_back(frame, ahead);
  };
  f.PlayerCommand(1);
  ASSERT_TRUE(test::PumpUntil([&] { return f.fWaitForUser; })) << "the example's marker pauses";
  // The screen at the pause shows the marker's text in the status bar, the
  // text box explaining the step and the movie's pause image where the
  // edit put them.
  ASSERT_EQ(f.StatusText(1), QString(" Marker: ") + example::kStepMarker);
  const QImage label = f.StatusPanels[1]->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage pauseImage = gdi::WrapQImage(f.Document()->Doc().PauseBitmap).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(pauseImage.size(), QSize(220, 36));
  const QPoint panel = f.PlayPanel->mapToGlobal(QPoint(0, 0));
  QPoint at(-1, -1), pauseAt(-1, -1);
  QImage shot;
  test::PumpUntil([&] {
    shot = Screenshot("marker-pause.png");
    at = Find(shot, label);
    pauseAt = Find(shot, pauseImage);
    return at.x() >= 0 && pauseAt.x() >= 0;
  }, 20000);
  EXPECT_GE(at.x(), 0) << "the marker's text is not on the screen";
  EXPECT_EQ(pauseAt, panel + QPoint(example::kPauseImageX, example::kPauseImageY));
  // The text box's light yellow inside its left border, half way down.
  const QPoint box = panel + QPoint(example::kTextLeft + 5, example::kTextTop + example::kTextHeight / 2);
  ASSERT_TRUE(shot.rect().contains(box));
  EXPECT_EQ(shot.pixel(box) & 0xFFFFFF, 0xFFFFC0u);

  resumedAt = f.nCurrentFrame;
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  ASSERT_TRUE(f.ApplicationEventsMessage(f.PlayPanel, &key));
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fPlay && !f.Document()->IsPlaying(); }, 60000));

  // Every frame once, in order, to the last.
  ASSERT_EQ(int(frames.size()), total);
  for (int i = 0; i < total; ++i) ASSERT_EQ(frames[i], i);
  EXPECT_EQ(f.nCurrentFrame, total - 1);
  // The bulk of the frames must be in step, and no sound far behind.
  ASSERT_GE(drift.size(), 20u) << lateFrames << " frames came late";
  std::string all;
  for (auto [frame, ms] : drift) all += " " + std::to_string(frame) + ":" + std::to_string(ms);
  // In step: the frames keep one distance to the sound from the first to
  // the last. That distance itself is the device's latency beyond the one
  // frame the player may hold a picture back (it grows on a busy machine),
  // so it is only bounded: the picture never leads the sound by more than
  // two frames and never trails it.
  std::vector<int64_t> byMs;
  for (auto [frame, ms] : drift) byMs.push_back(ms);
  std::sort(byMs.begin(), byMs.end());
  const int64_t median = byMs[byMs.size() / 2];
  EXPECT_GE(median, -2 * d) << all;
  EXPECT_LE(median, 20) << all;
  std::vector<int64_t> off;
  for (auto [frame, ms] : drift) off.push_back(std::abs(ms - median));
  std::sort(off.begin(), off.end());
  EXPECT_LE(off[off.size() * 9 / 10], 40) << all;
  EXPECT_LE(off.back(), 120) << all;

  // The window shows the last frame: the dragged terminal's title and
  // first lines.
  const QImage last = f.PlayPanel->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QPoint shown(-1, -1);
  test::PumpUntil([&] {
    shown = Find(Screenshot("last-frame.png"), last.copy(380, 210, 200, 120));
    return shown.x() >= 0;
  }, 20000);
  EXPECT_EQ(shown, f.PlayPanel->mapToGlobal(QPoint(380, 210)));
  EXPECT_EQ(boxes_.Count(), 0u);
}

// How far a stretch of play fell behind the movie's own time, in ms. Every
// frame is reported once it is due or a little after (on a busy machine the
// first one too: the schedule starts before it is drawn), so the earliest
// report against its due time in the first second and in the last tell
// where the schedule started and where it ended.
int64_t Lag(const std::vector<std::pair<int, int64_t>>& reports, size_t from, size_t to, int msPerFrame) {
  const size_t n = to - from, window = std::min<size_t>(25, n / 2);
  auto earliest = [&](size_t a) {
    int64_t best = INT64_MAX;
    for (size_t i = a; i < a + window; ++i)
      best = std::min(best, reports[i].second - int64_t(reports[i].first) * msPerFrame);
    return best;
  };
  return earliest(to - window) - earliest(from);
}

// The pictures keep the movie's time whatever the sound device: with its
// sound on a PulseAudio sink, the example reaches its marker, and after
// Continue its end, in the movie's own time, within one frame per minute
// and one more for a busy machine's late wake-ups.
TEST_F(PlayExample, KeepsTheMoviesTimeWithARealSoundDevice) {
  TMainForm& f = *form_;
  const int d = f.nMsPerFrame;
  std::vector<std::pair<int, int64_t>> reports;  // frame, ms of its report
  QElapsedTimer clock;
  clock.start();
  f.FrameObserver = [&](int frame, int) { reports.emplace_back(frame, clock.elapsed()); };
  f.PlayerCommand(1);
  ASSERT_TRUE(test::PumpUntil([&] { return f.fWaitForUser; }, 60000)) << "the example's marker pauses";
  const size_t paused = reports.size();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  ASSERT_TRUE(f.ApplicationEventsMessage(f.PlayPanel, &key));
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fPlay && !f.Document()->IsPlaying(); }, 60000));
  f.FrameObserver = nullptr;
  ASSERT_EQ(int(reports.size()), f.nTotalFrames);
  ASSERT_GE(paused, 50u);
  ASSERT_GE(reports.size() - paused, 50u);
  for (auto [from, to] : {std::pair{size_t(0), paused}, {paused, reports.size()}}) {
    const int64_t length = int64_t(reports[to - 1].first - reports[from].first) * d;
    const int64_t allowed = d * (1 + std::max<int64_t>(1, (length + 59999) / 60000));
    EXPECT_LE(std::abs(Lag(reports, from, to, d)), allowed)
        << "frames " << reports[from].first << " to " << reports[to - 1].first << " (" << length << " ms of movie) took "
        << reports[to - 1].second - reports[from].second << " ms";
  }
  EXPECT_EQ(boxes_.Count(), 0u);
}

// The picture zoomed to 200 % and in full screen on the screen: every
// pixel shown is the pixel of the 100 % picture it covers; leaving full
// screen puts the window back where it was.
TEST(ViewOnScreen, ZoomAndFullScreen) {
  if (test::QtAppDisplay().empty()) GTEST_SKIP() << "no X server";
  if (!test::HaveProgram("import")) GTEST_SKIP() << "imagemagick needed";
  test::MessageCapture boxes;
  const std::string movie = test::TestPath("example.qxr");
  ASSERT_TRUE(example::WriteExampleMovie(movie));
  TMainForm f({"/usr/bin/quellix-player", "/e", movie});
  f.show();
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTotalFrames > 0 && f.isVisible() && f.PlayPanel->isVisible(); }));
  f.AutoScrollNone1Click();
  f.setGeometry(20, 30, 900, 700);
  f.ShowFrame(0, false);
  test::PumpUntil([] { return false; }, 300);

  // Where the picture's pixels of the visible part of the panel lie on the screen.
  struct Shot {
    QImage img;
    QPoint panel;    // the panel's origin on the screen
    QRect visible;   // the scroll box's visible area on the screen
  };
  auto shoot = [&](const std::string& name) {
    test::PumpUntil([] { return false; }, 300);
    Shot s;
    s.img = Screenshot(name);
    s.panel = f.PlayPanel->mapToGlobal(QPoint(0, 0));
    s.visible = QRect(f.ScrollBox->viewport()->mapToGlobal(QPoint(0, 0)), f.ScrollBox->viewport()->size()) &
                QRect(f.PlayPanel->mapToGlobal(QPoint(0, 0)), f.PlayPanel->size());
    return s;
  };
  // Counts the visible pixels of `zoomed` that differ from the 100 % pixel they cover.
  auto mismatches = [](const Shot& one, const Shot& zoomed, int factor, int* compared) {
    int bad = 0, n = 0;
    for (int y = zoomed.visible.top(); y <= zoomed.visible.bottom(); y += 3)
      for (int x = zoomed.visible.left(); x <= zoomed.visible.right(); x += 3) {
        const QPoint q = QPoint(x, y) - zoomed.panel;
        const QPoint p = one.panel + QPoint(q.x() / factor, q.y() / factor);
        if (!one.visible.contains(p) || !zoomed.img.rect().contains(x, y)) continue;
        ++n;
        bad += (zoomed.img.pixel(x, y) & 0xFFFFFF) != (one.img.pixel(p) & 0xFFFFFF);
      }
    *compared = n;
    return bad;
  };

  const Shot one = shoot("view-100.png");
  ASSERT_FALSE(one.img.isNull());
  f.SetViewScale(true, 2.0f);
  EXPECT_TRUE(f.Item("SOther1")->isChecked());
  EXPECT_EQ(f.PlayPanel->size(), QSize(1280, 800));
  int compared = 0;
  const Shot two = shoot("view-200.png");
  EXPECT_EQ(mismatches(one, two, 2, &compared), 0);
  EXPECT_GT(compared, 10000);

  const QRect before = f.geometry();
  f.FullScreen1Click();
  const Shot full = shoot("view-fullscreen.png");
  EXPECT_EQ(f.geometry(), f.screen()->geometry());
  EXPECT_FALSE(f.menuBar()->isVisible());
  EXPECT_EQ(mismatches(one, full, 2, &compared), 0);
  EXPECT_GT(compared, 10000);
  // Ctrl+Enter leaves full screen although the menu bar is gone.
  ASSERT_TRUE(test::HaveProgram("xdotool"));
  f.activateWindow();
  ASSERT_TRUE(test::PumpUntil([&] { return QGuiApplication::focusWindow() == f.windowHandle(); }, 10000));
  ASSERT_EQ(test::RunCapture("DISPLAY=" + test::QtAppDisplay() + " xdotool key ctrl+Return"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fFullScreen; }, 10000));
  ASSERT_TRUE(test::PumpUntil([&] { return f.geometry() == before; }, 10000)) << "back at " << f.geometry().x() << ","
                                                                    << f.geometry().y();
  EXPECT_TRUE(f.menuBar()->isVisible());
}

}  // namespace
}  // namespace qx::editor

// Qt's platform plugin on a real display talks to the session bus, whose
// library keeps a buffer to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
