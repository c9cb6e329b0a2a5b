/*
 * Exercises TSoundPlayer loading, play state, position timing and error reporting. Each fixture's
 * SetUp sets QX_AUDIO_OUTPUT before any player is built, which selects the "null" or "pulse"
 * output. The state table installs a FakeClock through timer::SetClock, so positions can be
 * checked exactly. The other timing tests compare positions against the real clock. The pulse
 * tests start a private server per test, and one kills it mid-play to check that playback ends
 * with error 1.
 */
#include "engine/sound/soundplayer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "platform/audio/playback.h"
#include "platform/timer/clock.h"
#include "tests/engine/sound/sound_fixtures.h"
#include "tests/support/audio/pulse_server.h"
#include "tests/support/fake_clock.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;
using qx::test::TestPath;

// Writes a sine tone with sox; enc is passed through verbatim, e.g. "-e floating-point -b 32"
// yields a float WAV that the type-1 loader refuses.
std::string Tone(const std::string& name, double seconds, int rate = 44100, int channels = 2,
                 const std::string& enc = "-b 16") {
  std::string path = TestPath(name);
  Sh("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + enc + " '" + path +
     "' synth " + std::to_string(seconds) + " sine 440");
  return path;
}

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QX_AUDIO_OUTPUT", "null", 1); }
};

TEST_F(SoundPlayerTest, LoadFileTable) {
  const std::string good = Tone("good.wav", 2);
  const std::string floatWav = Tone("float.wav", 1, 44100, 1, "-e floating-point -b 32");
  Sh("lame --quiet '" + good + "' '" + TestPath("good.mp3") + "'");
  ASSERT_TRUE(qx::test::WriteFile(TestPath("empty.wav"), ""));
  ASSERT_TRUE(qx::test::WriteFile(TestPath("words.wav"), std::string(3000, 'w')));
  const std::string unplayable = TestPath("words.wav");
  const std::string unplayableText = "Unable to play file \"" + unplayable + "\"";

  // type is the kind passed to LoadFile and loadedType is what GetType reports after a successful
  // load, e.g. the float WAV is asked for as 1 and ends up loaded as 0. The missing and empty
  // files fail while the good file is still loaded; the unplayable file fails after it was
  // dropped, giving error 1.
  struct Case {
    const char* what;
    std::string file;
    int type;
    bool result;
    bool keepsPrevious;  // the good file stays loaded and playing
    int loadedType;      // when loaded by this call
    int error;
    std::string text;
  };
  const Case cases[] = {
      {"missing", TestPath("missing.wav"), 1, false, true, 0, 0, ""},
      {"empty", TestPath("empty.wav"), 1, false, true, 0, 0, ""},
      {"refused WAV falls back", floatWav, 1, true, false, 0, 0, ""},
      {"MP3", TestPath("good.mp3"), 2, true, false, 2, 0, ""},
      {"MP3 named as WAV falls back", TestPath("good.mp3"), 1, true, false, 0, 0, ""},
      {"WAV by its own kind", good, 0, true, false, 0, 0, ""},
      {"unplayable", unplayable, 0, false, false, 0, 1, unplayableText},
      {"unplayable as WAV", unplayable, 1, false, false, 0, 1, unplayableText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSoundPlayer p;
    // Each case starts from the 2-second good WAV loaded and playing, so the outcome shows whether
    // the new load disturbed it.
    ASSERT_TRUE(p.LoadFile(good, 1));
    ASSERT_EQ(p.GetType(), 1);
    ASSERT_TRUE(p.Play());
    EXPECT_EQ(p.LoadFile(c.file, c.type), c.result);
    EXPECT_EQ(p.GetErrorCode(), c.error);
    EXPECT_EQ(p.GetErrorText(), c.text);
    if (c.keepsPrevious) {
      EXPECT_TRUE(p.IsLoaded());
      EXPECT_EQ(p.GetFileName(), good);
      EXPECT_TRUE(p.IsPlaying());
      EXPECT_EQ(p.GetDuration(), 2000);
    } else if (c.result) {
      EXPECT_TRUE(p.IsLoaded());
      EXPECT_EQ(p.GetType(), c.loadedType);
      EXPECT_FALSE(p.IsPlaying()) << "loading stops the previous file";
      EXPECT_GT(p.GetDuration(), 900);
    } else {
      EXPECT_FALSE(p.IsLoaded());
      EXPECT_FALSE(p.IsPlaying());
      EXPECT_EQ(p.GetDuration(), 0);
      EXPECT_FALSE(p.Play());
      EXPECT_EQ(p.GetErrorCode(), 2);
      EXPECT_EQ(p.GetErrorText(), "No file loaded in player");
    }
  }
}

// The inner block destroys the player before the clock is cleared.
TEST_F(SoundPlayerTest, StateTableOnTheNullOutput) {
  qx::test::FakeClock clock;
  timer::SetClock(&clock);
  {
    TSoundPlayer p;
    EXPECT_EQ(p.GetDuration(), 0);
    EXPECT_EQ(p.GetPosition(), 0);
    EXPECT_FALSE(p.Play());
    EXPECT_EQ(p.GetErrorCode(), 2);
    EXPECT_EQ(p.GetErrorText(), "No file loaded in player");
    p.SetVolume(50);  // nothing loaded: ignored

    ASSERT_TRUE(p.LoadFile(Tone("t.wav", 4), 1));
    EXPECT_EQ(p.GetErrorCode(), 0);
    EXPECT_EQ(p.GetErrorText(), "No file loaded in player") << "a load keeps the old text";
    EXPECT_EQ(p.GetDuration(), 4000);
    EXPECT_FALSE(p.IsPlaying());

    ASSERT_TRUE(p.Play());
    EXPECT_TRUE(p.IsPlaying());
    clock.AdvanceMs(300);
    // The fake clock drives position exactly: 300 ms advanced gives position 300.
    EXPECT_EQ(p.GetPosition(), 300);
    EXPECT_TRUE(p.Play()) << "playing and not paused: nothing changes";
    clock.AdvanceMs(100);
    EXPECT_EQ(p.GetPosition(), 400);

    p.Pause();
    EXPECT_TRUE(p.IsPlaying()) << "paused counts as playing";
    clock.AdvanceMs(500);
    // While paused, 500 ms pass and the position stays at 400.
    EXPECT_EQ(p.GetPosition(), 400);
    p.SetPosition(1000);  // while paused: moves, stays paused
    clock.AdvanceMs(200);
    EXPECT_EQ(p.GetPosition(), 1000);
    p.Resume();
    clock.AdvanceMs(150);
    EXPECT_EQ(p.GetPosition(), 1150);

    p.SetPosition(2000);  // while playing: pauses, moves and runs again
    EXPECT_TRUE(p.IsPlaying());
    clock.AdvanceMs(250);
    EXPECT_EQ(p.GetPosition(), 2250);

    p.Pause();
    EXPECT_TRUE(p.Play()) << "Play resumes a paused player";
    clock.AdvanceMs(50);
    EXPECT_EQ(p.GetPosition(), 2300);

    p.SetStopPosition(2500);
    clock.AdvanceMs(1000);
    // The stop position caps the position: 2300 plus 1000 ms would be 3300, but it reads 2500.
    EXPECT_EQ(p.GetPosition(), 2500);
    EXPECT_TRUE(p.IsPlaying()) << "the end of the sound does not stop the player";

    p.Stop();
    EXPECT_FALSE(p.IsPlaying());
    // Stopping keeps position 2500; raising the stop position to 4000 lets Play continue from
    // there.
    p.SetStopPosition(4000);
    EXPECT_EQ(p.GetPosition(), 2500);
    EXPECT_TRUE(p.Play()) << "plays on from where it stopped";
    clock.AdvanceMs(100);
    EXPECT_EQ(p.GetPosition(), 2600);

    p.SetVolume(50);
    // Volume maps linearly from 0..100 to -10000..0: 50 gives -5000.
    EXPECT_EQ(p.GetPlayback()->Volume(), -5000);
    p.SetVolume(100);
    EXPECT_EQ(p.GetPlayback()->Volume(), 0);
    p.SetVolume(0);
    EXPECT_EQ(p.GetPlayback()->Volume(), -10000);
  }
  timer::SetClock(nullptr);
}

// Positions against the real clock: within 20 ms of the time that passed.
void ExpectFollowsClock(TSoundPlayer& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  int64_t last = p.GetPosition();
  bool moving = false;
  while (!moving && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int64_t now = p.GetPosition();
    moving = now - last >= 30;
    last = now;
  }
  ASSERT_TRUE(moving);
  int64_t t0 = timer::NowMs(), p0 = p.GetPosition();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    EXPECT_NEAR(p.GetPosition() - p0, timer::NowMs() - t0, 20) << "sample " << i;
  }
}

TEST_F(SoundPlayerTest, ToneOnTheNullOutputFollowsTheClock) {
  TSoundPlayer p;
  ASSERT_TRUE(p.LoadFile(Tone("t.wav", 4), 1));
  EXPECT_STREQ(p.GetPlayback()->OutputName(), "null");
  ASSERT_TRUE(p.Play());
  ExpectFollowsClock(p);
}

class SoundPlayerPulseTest : public SoundPlayerTest {
 protected:
  // The server is started before the output is switched to pulse; a failed start aborts the test
  // here.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    setenv("QX_AUDIO_OUTPUT", "pulse", 1);
  }
  qx::test::PulseServer server_;
};

TEST_F(SoundPlayerPulseTest, ToneOnANullSinkFollowsTheClock) {
  TSoundPlayer p;
  Sh("lame --quiet '" + Tone("t.wav", 4) + "' '" + TestPath("t.mp3") + "'");
  ASSERT_TRUE(p.LoadFile(TestPath("t.mp3"), 2));
  EXPECT_STREQ(p.GetPlayback()->OutputName(), "pulse");
  EXPECT_EQ(p.GetType(), 2);
  ASSERT_TRUE(p.Play());
  ExpectFollowsClock(p);
}

TEST_F(SoundPlayerPulseTest, ServerGoneMidPlayEndsThePlayWithError1) {
  TSoundPlayer p;
  const std::string wav = Tone("t.wav", 5);
  ASSERT_TRUE(p.LoadFile(wav, 1));
  ASSERT_TRUE(p.Play());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server_.Kill();
  // Polls up to 3 s for the player to notice the lost server and stop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (p.IsPlaying() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(p.IsPlaying());
  EXPECT_EQ(p.GetErrorCode(), 1);
  EXPECT_EQ(p.GetErrorText(), "Unable to play file \"" + wav + "\"");
  // With no server left, reloading fails at once with error 1.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.LoadFile(wav, 1));
  EXPECT_EQ(p.GetErrorCode(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

}  // namespace
}  // namespace qx::sound
