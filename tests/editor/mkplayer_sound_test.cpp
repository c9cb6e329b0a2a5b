// The sound tracks kept in step with the frames: where each track's player
// stands after a move, which tracks start, loops and mutes.
#include <gtest/gtest.h>

#include "editor/document/mkplayer.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/sound/soundplayer.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using namespace qx::engine;
using qx::test::Bytes;
using qx::test::MovieBuilder;
namespace rec = qx::test::rec;

class SoundTiming : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QX_AUDIO_OUTPUT", "null", 1); }
  // 20 frames of 40 ms with a track of `soundMs` starting in frame 0.
  void Open(int soundMs) {
    MovieBuilder b = qx::test::ColourMovie(20);
    b.AddMainSoundTrack(qx::test::Wave8k(soundMs), 1);
    const std::string path = qx::test::TestPath("sound.qxr");
    ASSERT_TRUE(b.WriteQXR(path));
    ASSERT_TRUE(doc_.OpenFile(path, false));
    ASSERT_EQ(doc_.Player->GetMovie()->sounds().size(), 1u);
    ASSERT_EQ(doc_.Player->GetMsPerFrame(), 40);
  }
  ExtSoundFile& Track() { return *doc_.Player->GetMovie()->sounds()[0]; }
  ActionRecord& Record() { return *doc_.Player->GetMovie()->GetAction(Track().actionIndex); }
  TSoundPlayer& Sound() { return *Track().player; }
  void MoveTo(int frame) { doc_.Player->SetCurrentFrame(frame); }

  MkPlayer doc_{nullptr, nullptr};
};

TEST_F(SoundTiming, PositionFollowsTheFrame) {
  Open(1000);
  ASSERT_EQ(doc_.Player->GetFrameManager()->FindActionFrame(Track().actionIndex, 0), 0);
  MoveTo(10);
  EXPECT_EQ(Sound().GetPosition(), 400);
  EXPECT_FALSE(Sound().IsPlaying());
  // A start offset into the file is added.
  Record().Set(act::Sound::StartOffset, 100);
  MoveTo(5);
  EXPECT_EQ(Sound().GetPosition(), 300);
}

TEST_F(SoundTiming, AnEndedTrackIsLeftAlone) {
  Open(1000);
  Record().Set(act::Sound::Length, 200);  // over after frame 4
  MoveTo(2);
  EXPECT_EQ(Sound().GetPosition(), 80);
  MoveTo(12);
  EXPECT_EQ(Sound().GetPosition(), 80);
  doc_.nCurrentFrame = 12;
  doc_.StartAllSounds();
  EXPECT_FALSE(Sound().IsPlaying());
}

TEST_F(SoundTiming, MutedTracksArePositionedButNeverStarted) {
  Open(1000);
  Record().Set(act::Sound::Muted, 1);
  MoveTo(6);
  EXPECT_EQ(Sound().GetPosition(), 240);
  doc_.StartAllSounds();
  doc_.PlayFrameSounds(0);
  EXPECT_FALSE(Sound().IsPlaying());
  Record().Set(act::Sound::Muted, 0);
  doc_.StartAllSounds();
  EXPECT_TRUE(Sound().IsPlaying());
  EXPECT_GE(Sound().GetPosition(), 240);
  // Pause, resume and stop reach every track.
  doc_.PauseAllSounds();
  const int64_t paused = Sound().GetPosition();
  EXPECT_GE(paused, 240);
  doc_.ResumeAllSounds();
  EXPECT_TRUE(Sound().IsPlaying());
  doc_.StopAllSounds();
  EXPECT_FALSE(Sound().IsPlaying());
}

TEST_F(SoundTiming, LoopingTrackWrapsAtItsFilesLength) {
  Open(200);
  Record().Set(act::Sound::Loop, 1);
  Record().Set(act::Sound::Length, 800);
  MoveTo(7);  // 280 ms into a 200 ms sound
  EXPECT_EQ(Sound().GetPosition(), 80);
  MoveTo(15);  // 600 ms
  EXPECT_EQ(Sound().GetPosition(), 0);
}

TEST(SoundTimingRules, LoopPeriod) {
  struct Case {
    int64_t duration, offset, length, period;
  } cases[] = {
      {1000, 0, 5000, 1000},  // the file repeats
      {1000, 300, 5000, 700},
      {0, 0, 400, 400},       // length unknown: the playing length
      {200, 200, 400, 400},
      {0, 0, -1, 0},          // nothing to repeat
  };
  for (const auto& c : cases)
    EXPECT_EQ(MkPlayer::LoopPeriod(c.duration, c.offset, c.length), c.period) << c.duration << "/" << c.offset;
}

}  // namespace
}  // namespace qx::editor
