// Rotation of a recording's files (size limit, keep-only-last, support
// mode), pruning of old support movies, and the stop-time join of a
// rotated recording, with the scripted capture device.
#include <filesystem>
#include <regex>
#include <sstream>

#include "recorder/core/joiner.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/message_capture.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using recorder::ZoCapturer;
using Clock = std::chrono::steady_clock;

bool After(Clock::time_point t, int ms) { return Clock::now() - t > std::chrono::milliseconds(ms); }

// Full-screen noise, each time painted white again, with pauses between.
std::string NoiseScript(int times) {
  std::ostringstream s;
  s << "screen 640 480\n";
  for (int i = 0; i < times; ++i) s << "noise 0 0 640 480 " << i + 1 << "\ndraw 0 0 640 480 FFFFFF\nwait 300\n";
  return s.str();
}

void ExpectWhole(const std::string& file) {
  MovieParts m = ReadMovie(file);
  ASSERT_TRUE(m.ok) << file << ": " << m.why;
  EXPECT_EQ(m.DelaySum(), m.length);
  auto t = m.Types();
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(t.begin(), t.begin() + 4), (std::vector<int32_t>{4, 20, 2, 3})) << file;
}

TEST(Rotation, SizeLimitMovesThePartToPrevAndTheNextReplacesIt) {
  ScriptRun run;
  const std::string prev = TestPath("movie_prev.qxr");
  std::string firstPrev;
  int rotations = 0;
  run.setup = [](ZoCapturer& c) {
    c.LimitTo = true;
    c.Limit = 1;  // MB
  };
  run.during = [&](ZoCapturer& c) {
    if (c.Rotations() == 1 && firstPrev.empty()) {
      firstPrev = ReadFile(prev);
      ExpectWhole(prev);
    }
    if (c.Rotations() >= 2) {
      rotations = c.Rotations();
      c.Stop(true);
    }
  };
  ASSERT_TRUE(run.Run(NoiseScript(12)));
  ASSERT_GE(rotations, 2);
  ASSERT_FALSE(firstPrev.empty());
  ExpectWhole(prev);
  EXPECT_NE(ReadFile(prev), firstPrev);
  ExpectWhole(run.movie);
  EXPECT_TRUE(run.lastError.empty()) << run.lastError;
  EXPECT_FALSE(fs::exists(run.movie + ".tsc"));
}

TEST(Rotation, LimitOfZeroMegabytesIsNoLimit) {
  ScriptRun run;
  int rotations = -1;
  run.setup = [](ZoCapturer& c) {
    c.LimitTo = true;
    c.Limit = 0;
  };
  run.during = [&](ZoCapturer& c) {
    if (!WaitRecords(c, 4)) return c.Stop(true);
    rotations = c.Rotations();
    c.Stop(true);
  };
  ASSERT_TRUE(run.Run(NoiseScript(2)));
  EXPECT_EQ(rotations, 0);
  EXPECT_FALSE(fs::exists(TestPath("movie_prev.qxr")));
  ExpectWhole(run.movie);
}

TEST(Rotation, PausedRecordingRotatesAndStaysPaused) {
  ASSERT_TRUE(HaveProgram("soxi"));
  setenv("QX_AUDIO_CAPTURE", "tone", 1);  // a tone at the clock's pace; paused time does not count
  ScriptRun run;
  int step = 0;
  Clock::time_point t;
  int64_t sinceContinue = 0;  // ms from just before Continue to just after the stop
  run.setup = [](ZoCapturer& c) {
    c.RecordSound = true;
    c.SoundCompression = 1;
  };
  run.during = [&](ZoCapturer& c) {
    switch (step) {
      case 0:
        if (!WaitRecords(c, 1)) return c.Stop(true);
        ASSERT_TRUE(c.Pause());
        t = Clock::now();
        step = 1;
        break;
      case 1:
        if (!After(t, 600)) return;
        c.BackupMovieFile("");
        EXPECT_EQ(c.Rotations(), 1);
        EXPECT_TRUE(c.Paused());
        t = Clock::now();
        step = 2;
        break;
      case 2:
        if (!After(t, 1000)) return;
        t = Clock::now();
        ASSERT_TRUE(c.Continue());
        step = 3;
        break;
      case 3:
        // A record made a second after Continue must carry that second:
        // the pause before the rotation is not added again.
        if (!After(t, 1000)) return;
        c.StoreBitmap(0, 0, 40, 30, false);
        c.Stop(true);
        sinceContinue = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
        break;
    }
  };
  ASSERT_TRUE(run.Run("screen 40 30\ndraw 5 5 20 20 00FF00\nwait 200\ndraw 0 0 10 10 FF0000\n"));
  ExpectWhole(TestPath("movie_prev.qxr"));
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  auto types = m.Types();
  ASSERT_GE(types.size(), 7u);
  // Nothing between the rotation's first images and Continue's images.
  EXPECT_EQ(std::vector<int32_t>(types.begin(), types.begin() + 6), (std::vector<int32_t>{4, 20, 2, 3, 2, 3}));
  EXPECT_LE(m.actions[4].Delay() + m.actions[5].Delay(), 300u);
  EXPECT_GE(m.length, 950u);
  EXPECT_LE(m.length, uint64_t(sinceContinue) + 300);
  unsetenv("QX_AUDIO_CAPTURE");

  // Both parts carry their sound; the new part's sound started paused, so
  // it holds the second after Continue, not the one before it as well.
  MovieParts prev = ReadMovie(TestPath("movie_prev.qxr"));
  ASSERT_FALSE(prev.actions.empty());
  EXPECT_EQ(prev.actions.back().Type(), 28);
  const Action& track = m.actions.back();
  ASSERT_EQ(track.Type(), 28);
  ASSERT_LE(uint64_t(track.I(40)) + track.I(48), m.bdm.size());
  WriteFile(TestPath("part2.wav"), m.bdm.substr(track.I(40), track.I(48)));
  std::string d;
  ASSERT_EQ(RunCapture("soxi -D '" + TestPath("part2.wav") + "'", &d), 0);
  EXPECT_GT(std::stod(d), 0.9) << d;
  EXPECT_LT(std::stod(d), sinceContinue / 1000.0 + 0.2) << d;
}

TEST(Rotation, SupportModePrunesOnlyThisUsersOldMoviesAndNamesPartsByTime) {
  const std::vector<std::string> own = {"ab-1-1-2001-10-00.qxr", "AB-2-1-2001-10-00.QXR", "ab-3-1-2001-10-00-1.qxr",
                                        "ab-4-1-2001-10-00.qxr", "ab-5-1-2001-10-00.qxr"};
  const std::vector<std::string> foreign = {"ab-cd-1-1-2001-10-00.qxr", "ab-notes.qxr", "ab-1-1-2001-10-00.txt",
                                            "xy-1-1-2001-10-00.qxr"};
  for (const auto& n : own) {
    WriteFile(TestPath(n), "old");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // creation order
  }
  for (const auto& n : foreign) WriteFile(TestPath(n), "other");
  ScriptRun run;
  run.movie = TestPath("ab-9-9-2009-09-09.qxr");
  std::vector<std::string> names;
  run.setup = [](ZoCapturer& c) { c.KeepLastCount = 3; };
  run.during = [&](ZoCapturer& c) {
    if (!WaitRecords(c, 1)) return c.Stop(true);
    c.BackupMovieFile("");
    names.push_back(c.MovieName());
    c.BackupMovieFile("");
    names.push_back(c.MovieName());
    c.Stop(true);
  };
  ASSERT_TRUE(run.Run("screen 40 30\ndraw 5 5 20 20 00FF00\n"));

  // The three newest of the user's movies remain each time a part starts:
  // at the start the two oldest go, at the rotations the next ones.
  for (const auto& n : foreign) EXPECT_TRUE(fs::exists(TestPath(n))) << n;
  int ownLeft = 0;
  for (const auto& n : own) ownLeft += fs::exists(TestPath(n));
  EXPECT_EQ(ownLeft, 1);
  EXPECT_TRUE(fs::exists(TestPath(own.back())));
  ExpectWhole(run.movie);

  ASSERT_EQ(names.size(), 2u);
  const std::regex stamp(R"(.*/ab-\d{1,2}-\d{1,2}-\d{4}-\d{2}-\d{2}(-1)?\.qxr)");
  for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, stamp)) << n;
  const std::string first = names[0].substr(0, names[0].size() - 4);
  if (names[1].rfind(first, 0) == 0) EXPECT_EQ(names[1], first + "-1.qxr");  // same minute
  ExpectWhole(names[0]);
  ExpectWhole(names[1]);
}

TEST(Rotation, PartNearTheSizeCeilingRotatesOrStops) {
  for (bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "size limit on: rotation" : "no size limit: the recording stops");
    fs::remove(TestPath("movie_prev.qxr"));
    MessageCapture boxes;
    ScriptRun run;
    int rotations = 0;
    run.setup = [&](ZoCapturer& c) {
      c.LimitTo = limited;
      c.Limit = 4000;
      c.PartCeiling = 200000;
    };
    run.during = [&](ZoCapturer& c) {
      if (c.Rotations() > 0) {
        rotations = c.Rotations();
        c.Stop(true);
      }
    };
    ASSERT_TRUE(run.Run(NoiseScript(6)));
    if (limited) {
      EXPECT_GE(rotations, 1);
      EXPECT_EQ(boxes.Count(), 0u);
      ExpectWhole(TestPath("movie_prev.qxr"));
    } else {
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Texts()[0],
                "The movie file has reached the largest size a movie can have.\nThe recording has been stopped.");
      EXPECT_FALSE(fs::exists(TestPath("movie_prev.qxr")));
    }
    ExpectWhole(run.movie);
  }
}

TEST(Rotation, RotatedRecordingJoinsIntoTheLastPeriod) {
  // Keep-only-last with a one-second period: the owner's timer rotates
  // every second; after three periods the join keeps the last one.
  std::ostringstream script;
  script << "screen 80 60\n";
  for (int i = 0; i < 40; ++i)
    script << "draw " << (i * 7) % 70 << " " << (i * 5) % 50 << " " << (i * 7) % 70 + 10 << " " << (i * 5) % 50 + 10
           << " " << std::hex << (0x102030 * (i + 1)) % 0xFFFFFF << std::dec << "\nwait 100\n";
  ScriptRun run;
  run.setup = [&](ZoCapturer& c) { c.FullScreenStreamOn = true; };
  run.during = [&](ZoCapturer& c) {
    // The periods count movie time, as the join's limit does, so a busy
    // machine cannot make a part shorter than its period. Stopped a few
    // records into the third period.
    if (c.MovieLength() < (c.Rotations() < 2 ? 1000 : 300)) return;
    if (c.Rotations() < 2) {
      c.BackupMovieFile("");
      return;
    }
    c.Stop(true);
    // The device is still drawing until the stop: its screen once stopped
    // is what the movie must end with.
    run.Grab(c);
  };
  ASSERT_TRUE(run.Run(script.str()));
  const std::string prev = TestPath("movie_prev.qxr");
  ASSERT_TRUE(fs::exists(prev + ".exb"));
  ASSERT_TRUE(fs::exists(run.movie + ".exb"));
  const uint64_t lastPart = ReadMovie(run.movie).length;
  ASSERT_GT(lastPart, 0u);
  ASSERT_LT(lastPart, 1000u);  // the newest part alone is shorter than the period

  std::vector<std::pair<int64_t, int64_t>> progress;
  recorder::JoinWindow win{nullptr, [&](int64_t total, int64_t done, int, int, bool*) {
                             progress.emplace_back(total, done);
                           }, nullptr};
  ASSERT_TRUE(recorder::JoinRecordingParts(run.movie, true, 1000, win));
  EXPECT_FALSE(fs::exists(prev));
  EXPECT_FALSE(fs::exists(prev + ".exb"));
  EXPECT_FALSE(fs::exists(run.movie + ".exb"));
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(m.length, 1000u);
  ASSERT_GE(m.actions.size(), 3u);
  EXPECT_EQ(m.actions[0].Type(), 4);
  EXPECT_EQ(m.actions[1].Type(), 20);
  // The screen at the cut, rebuilt into one full picture.
  EXPECT_EQ(m.actions[2].Type(), 3);
  EXPECT_EQ(m.actions[2].I(40), 80);
  EXPECT_EQ(m.actions[2].I(44), 60);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().second, int64_t(m.actions.size()));

  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(RenderLastFrame(run.movie, w, h, px));
  EXPECT_EQ(px, run.screen);
}

}  // namespace
}  // namespace qx::test
