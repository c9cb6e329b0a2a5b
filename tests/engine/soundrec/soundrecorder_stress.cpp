// The recorder's worker against quick starts, pauses, resumes and stops
// from the owner thread, also under ThreadSanitizer.
#include <gtest/gtest.h>

#include "engine/sound/soundrecorder.h"
#include "tests/engine/soundrec/soundrec_support.h"
#include "tests/support/test_env.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;

TEST(SoundRecorderStress, QuickCommandsFromTheOwner) {
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone:440");
  TSoundRecorder r;
  for (int round = 0; round < 30; ++round) {
    const std::string name = qx::test::TestPath(round % 2 ? "s.mp3" : "s.wav");
    r.Format = round % 3 ? 0x800 : 0x10;
    ASSERT_TRUE(round % 2 ? r.StartRecordingAsMP3File(name, 2, false)
                          : r.StartRecordingAsWaveFile(name));
    for (int k = 0; k < 5; ++k) {
      r.Pause();
      ASSERT_TRUE(r.IsPaused());
      const int64_t size = r.GetCurrentSize();
      EXPECT_EQ(r.GetCurrentSize(), size);
      r.Resume();
      r.GetCurrentSize();
    }
    if (round % 5 == 0) r.Pause();  // stopped while paused
    r.Stop();
    EXPECT_EQ(r.GetErrorCode(), 0) << r.GetErrorText();
    EXPECT_FALSE(r.IsRecording());
  }
  // A start while recording stops the running recording first.
  ASSERT_TRUE(r.StartRecordingAsWaveFile(qx::test::TestPath("a.wav")));
  ASSERT_TRUE(test::WaitUntil([&] { return r.GetCurrentSize() > 44; }, 5000));
  ASSERT_TRUE(r.StartRecordingAsWaveFile(qx::test::TestPath("b.wav")));
  EXPECT_GT(qx::test::ReadFile(qx::test::TestPath("a.wav")).size(), 44u);
}

}  // namespace
}  // namespace qx::sound
