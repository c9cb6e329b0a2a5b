// The play panel while the player thread plays: repaints are asked for from
// the player thread and painted on the main thread under the player's draw
// lock; every picture painted is one of the movie's frames. (Not in the
// ThreadSanitizer run: Qt's own event posting is not instrumented there.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <atomic>
#include <set>

#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "engine/playback/zoplayer.h"
#include "platform/thread/thread.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

TEST(PlayPanelStress, PaintsWhilePlaying) {
  test::MessageCapture boxes;
  const std::string movie = test::TestPath("movie.qxr");
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  TMainForm f({"/usr/bin/quellix-player", "/e", movie});
  f.show();
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTotalFrames > 0; }));
  engine::ZoPlayer* player = f.Document()->GetPlayer();
  ASSERT_NE(player, nullptr);

  // The colour of the corner the rectangles paint, per frame.
  std::set<uint32_t> allowed{test::PatternPixel(145, 105) & 0xFFFFFF};
  for (int i = 1; i < 12; ++i) allowed.insert(gdi::PixelFromColorRef(uint32_t(i) * 0x10) & 0xFFFFFF);

  int paints = 0, plays = 0, wrong = 0;
  std::atomic<int> lastFrame{-1};
  std::atomic<int> backwards{0};
  for (; plays < 6; ++plays) {
    lastFrame = -1;
    player->StartPlay(0, [&](int32_t frame, int32_t count) {
      EXPECT_TRUE(thread::IsMainThread());
      if (frame <= lastFrame.load()) ++backwards;
      lastFrame = frame;
      EXPECT_EQ(count, 12);
    });
    ASSERT_TRUE(test::PumpUntil([&] {
      const QImage shot = f.PlayPanel->grab().toImage();
      ++paints;
      if (!allowed.count(shot.pixel(145, 105) & 0xFFFFFF)) ++wrong;
      return !player->IsPlaying();
    }, 20000));
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GT(paints, plays);
  EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
}  // namespace qx::editor
