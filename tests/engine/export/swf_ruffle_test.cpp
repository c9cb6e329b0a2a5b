// Exported SWF files played by a real Flash player (Ruffle in headless
// Chromium): no warning or error, the pictures at chosen times equal the
// player's own frames, and a pause button stops the movie and plays on.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>

#include "engine/sound/soundconvert.h"
#include "tests/engine/export/export_fixture.h"

namespace qx::test {
namespace {

bool RuffleHere() {
  return FileExists("/usr/bin/chromium") &&
         FileExists(std::string(QX_RUFFLE_DIR) + "/node_modules/@ruffle-rs/ruffle/ruffle.js") &&
         FileExists(std::string(QX_RUFFLE_DIR) + "/node_modules/playwright-core/package.json");
}

// Runs the actions; the log lines of the page.
std::vector<std::string> Play(const std::string& swf, int w, int h, const std::string& prefix,
                              const std::vector<std::string>& actions) {
  std::string cmd = "node '" + std::string(QX_RUFFLE_SCRIPT) + "' '" + QX_RUFFLE_DIR + "' '" + swf + "' " +
                    std::to_string(w) + " " + std::to_string(h) + " '" + prefix + "'";
  for (const auto& a : actions) cmd += " " + a;
  std::string out;
  RunCapture(cmd, &out);
  return Lines(out);
}

// Lines that show a fault of the file.
std::vector<std::string> Faults(const std::vector<std::string>& log) {
  std::vector<std::string> bad;
  bool done = false;
  for (const auto& l : log) {
    if (l == "DONE") done = true;
    if (l.rfind("FAIL", 0) == 0 || l.find("WARN") != std::string::npos || l.find("ERROR") != std::string::npos ||
        l.find("panicked") != std::string::npos)
      bad.push_back(l);
  }
  if (!done) bad.push_back("the player did not get through the run");
  return bad;
}

// Pixels farther than `tolerance` in a channel from the player's frame.
int Differences(const QImage& shot, const gdi::Image32& frame, int tolerance) {
  if (shot.width() != frame.width() || shot.height() != frame.height()) return -1;
  int n = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      const QRgb s = shot.pixel(x, y);
      const uint32_t p = frame.pixel(x, y);
      if (std::abs(qRed(s) - int((p >> 16) & 0xFF)) > tolerance ||
          std::abs(qGreen(s) - int((p >> 8) & 0xFF)) > tolerance || std::abs(qBlue(s) - int(p & 0xFF)) > tolerance)
        ++n;
    }
  return n;
}

constexpr int W = 160, H = 120;

uint32_t Pattern(int x, int y) { return 0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF); }

TEST(SwfInRuffle, PicturesMatchThePlayersFrames) {
  if (!RuffleHere()) GTEST_SKIP() << "Chromium and Ruffle are installed by scripts/install-deps.sh";
  // Changes one second apart, so that a picture is taken far from any
  // frame change.
  MovieBuilder b;
  b.Add(rec::MovieDescription(W, H));
  Image img{W, H, {}};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img.px.push_back(Pattern(x, y));
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  b.Add(rec::CursorPosition(30, 40));
  b.Add(rec::Rectangle(0x00C08040, 40, 30, 20, 20).Delay(1000));
  b.Add(rec::CursorPosition(100, 60).Delay(500));
  Image win{30, 20, std::vector<uint32_t>(600, 0xFF10E010u)};
  b.AddImage(rec::ScreenImage(110, 80), win, true).Delay(500);
  b.Add(rec::Line(0x000000FF, 5, 100, 150, 100).Delay(0));
  b.Add(rec::Message("end").Delay(1000));
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(b));
  const std::string swf = TestPath("movie.swf");
  qx::Error err;
  ASSERT_TRUE(rig.player->ExportToSwf(swf, {}, {.frameRate = 25}, &err))
      << err.Message();
  // Every picture the player shows for this movie, in order.
  std::vector<gdi::Image32> states;
  for (int f = 0; f < rig.fm()->GetNumFrames(); ++f) {
    rig.player->SetCurrentFrame(f);
    int32_t shown = -1;
    engine::ZoSurfacePaint paint;
    ASSERT_TRUE(rig.player->DrawSurface(shown, {0, 0, W, H}, W, H, 0, 0, paint));
    if (states.empty() || std::memcmp(states.back().bits(), paint.image->bits(), paint.image->byteSize()) != 0) {
      states.emplace_back();
      ASSERT_TRUE(states.back().CopyFrom(*paint.image));
    }
  }
  ASSERT_EQ(states.size(), 4u);  // the screen, the rectangle, the cursor moved, the window and line
  // The player keeps real time only roughly on a loaded machine: each
  // picture must be one of the movie's, in order, and the last (long after
  // the end) the final one.
  const int times[] = {600, 1300, 1800, 2600, 5000};
  std::vector<std::string> actions;
  for (int t : times) actions.push_back("shot:" + std::to_string(t));
  const auto log = Play(swf, W, H, TestPath("shot"), actions);
  EXPECT_EQ(Faults(log), std::vector<std::string>{});
  int last = -1;
  for (int t : times) {
    SCOPED_TRACE(t);
    QImage shot(QString::fromStdString(TestPath("shot-" + std::to_string(t) + ".png")));
    ASSERT_FALSE(shot.isNull());
    shot = shot.convertToFormat(QImage::Format_RGB32);
    int match = -1;
    for (size_t i = 0; i < states.size() && match < 0; ++i)
      if (Differences(shot, states[i], 8) == 0) match = int(i);
    ASSERT_GE(match, 0) << "differs from every frame of the movie";
    EXPECT_GE(match, last);
    last = match;
  }
  EXPECT_EQ(last, 3);
}

TEST(SwfInRuffle, PauseButtonStopsAndPlaysOn) {
  if (!RuffleHere()) GTEST_SKIP() << "Chromium and Ruffle are installed by scripts/install-deps.sh";
  MovieBuilder b;
  b.Add(rec::MovieDescription(W, H));
  b.AddImage(rec::ScreenImage(0, 0), Image{W, H, std::vector<uint32_t>(size_t(W) * H, 0xFFE00000u)}, true);
  b.Add(rec::Bookmark("wait", true).Delay(200));
  b.AddImage(rec::ScreenImage(0, 0), Image{W, H, std::vector<uint32_t>(size_t(W) * H, 0xFF00E000u)}, true)
      .Delay(200);
  b.Add(rec::Message("end").Delay(400));
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(b));
  gdi::Image32 pause;
  ASSERT_TRUE(pause.Create(20, 10, false, 0xFF808080u));
  const std::string swf = TestPath("pause.swf");
  qx::Error err;
  ASSERT_TRUE(rig.player->ExportToSwf(swf, {}, {.frameRate = 25, .pauseGraphic = &pause, .pauseX = 130, .pauseY = 100},
                                      &err))
      << err.Message();
  const auto log = Play(swf, W, H, TestPath("p"), {"shot:2500", "click:3000:60:60", "shot:5000"});
  EXPECT_EQ(Faults(log), std::vector<std::string>{});
  const QImage stopped(QString::fromStdString(TestPath("p-2500.png")));
  const QImage resumed(QString::fromStdString(TestPath("p-5000.png")));
  ASSERT_FALSE(stopped.isNull());
  ASSERT_FALSE(resumed.isNull());
  // Still the red picture long after the green one was due, with the pause
  // graphic; after the click, the green one.
  EXPECT_EQ(qRed(stopped.pixel(60, 60)), 0xE0);
  EXPECT_EQ(qGreen(stopped.pixel(60, 60)), 0);
  EXPECT_EQ(qRed(stopped.pixel(135, 105)), 0x80);
  EXPECT_EQ(qGreen(resumed.pixel(60, 60)), 0xE0);
  EXPECT_EQ(qRed(resumed.pixel(60, 60)), 0);
}

// MP3 stream sound, as each encoder makes it, through a pause: the player
// starts decoding again at the block where the movie plays on, and warns
// when that block starts with a frame needing bytes of the block before.
TEST(SwfInRuffle, Mp3StreamSoundPlaysOnWithoutWarnings) {
  if (!RuffleHere()) GTEST_SKIP() << "Chromium and Ruffle are installed by scripts/install-deps.sh";
  // Shine keeps no bit reservoir (the block test checks it): LAME's two.
  for (int codec : {sound::kCodecLameFilter, sound::kCodecLameLib}) {
    SCOPED_TRACE(codec);
    if (!sound::EncoderAvailable(codec)) continue;
    MovieBuilder b;
    b.Add(rec::MovieDescription(W, H));
    b.AddImage(rec::ScreenImage(0, 0), Image{W, H, std::vector<uint32_t>(size_t(W) * H, 0xFF204060u)}, true);
    const std::string tone = ToneWave(2000);
    b.Add(rec::Sound("tone.wav", b.AddData(tone), uint32_t(tone.size())).I32(572, 2000).Delay(0));
    for (int i = 0; i < 49; ++i) {
      b.Add(rec::Rectangle(FrameColour(i), 4, 4, 0, 0).Delay(40));
      if (i == 20) b.Add(rec::Bookmark("wait", true));
    }
    PlayerRig rig;
    ASSERT_TRUE(rig.Load(b));
    UnpackSounds(*rig.player->GetMovie(), tone);
    gdi::Image32 pause;
    ASSERT_TRUE(pause.Create(20, 10, false, 0xFF808080u));
    const std::string swf = TestPath("mp3.swf");
    qx::Error err;
    ASSERT_TRUE(rig.player->ExportToSwf(swf, {},
                                        {.frameRate = 25,
                                         .withSound = true,
                                         .compression = 2,
                                         .codecId = codec,
                                         .pauseGraphic = &pause,
                                         .pauseX = 130,
                                         .pauseY = 100},
                                        &err))
        << err.Message();
    EXPECT_EQ(Faults(Play(swf, W, H, TestPath("mp3"), {"click:2000:60:60", "shot:4000"})),
              std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qx::test
