// Rotation of a recording's files (size limit, keep-only-last, support
// mode), pruning of old support movies, and the stop-time join of a
// rotated recording, with the scripted capture device.
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "engine/format/actions.h"
#include "platform/common/error.h"
#include "recorder/core/joiner.h"
#include "recorder/core/recovery.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/message_capture.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using recorder::ZoCapturer;
using recorder::RecordingOptions;
using Clock = std::chrono::steady_clock;

bool After(Clock::time_point t, int ms) { return Clock::now() - t > std::chrono::milliseconds(ms); }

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
  run.setup = [](RecordingOptions& o) {
    o.limitTo = true;
    o.limit = 1;  // MB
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
  run.setup = [](RecordingOptions& o) {
    o.limitTo = true;
    o.limit = 0;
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
  run.setup = [](RecordingOptions& o) {
    o.recordSound = true;
    o.soundCompression = 1;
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
        EXPECT_TRUE(c.StoreBitmap(0, 0, 40, 30, false));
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

// A pointer whose place cannot be read stays where it is: neither a
// rotation nor a pause and its continue put it somewhere.
TEST(Rotation, PointerWhosePlaceIsUnknownIsLeftAlone) {
  ScriptRun run;
  bool checked = false;
  run.during = [&](ZoCapturer& c) {
    if (!WaitRecords(c, 1)) return c.Stop(true);
    int x = 0, y = 0;
    c.BackupMovieFile("");
    EXPECT_FALSE(c.Device()->GetCursorPos(x, y)) << "the rotation put it at " << x << "," << y;
    EXPECT_TRUE(c.Pause());
    EXPECT_TRUE(c.Continue());
    EXPECT_FALSE(c.Device()->GetCursorPos(x, y)) << "the continue put it at " << x << "," << y;
    checked = true;
    c.Stop(true);
  };
  ASSERT_TRUE(run.Run("screen 40 30\npointer unknown\ndraw 5 5 20 20 00FF00\n"));
  EXPECT_TRUE(checked);
}

TEST(Rotation, SupportModePrunesOnlyThisUsersOldMoviesAndNamesPartsByTime) {
  const std::vector<std::string> own = {"ab-1-1-2001-10-00.qxr", "AB-2-1-2001-10-00.QXR", "ab-3-1-2001-10-00-1.qxr",
                                        "ab-4-1-2001-10-00.qxr", "ab-5-1-2001-10-00.qxr"};
  const std::vector<std::string> foreign = {"ab-notes.qxr", "ab-1-1-2001-10-00.txt", "xy-1-1-2001-10-00.qxr"};
  for (const auto& n : own) {
    WriteFile(TestPath(n), "old");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // creation order
  }
  for (const auto& n : foreign) WriteFile(TestPath(n), "other");
  ScriptRun run;
  run.movie = TestPath("ab-9-9-2009-09-09.qxr");
  std::vector<std::string> names;
  run.setup = [](RecordingOptions& o) { o.keepLastCount = 3; };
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
  if (names[1].rfind(first, 0) == 0) {
    EXPECT_EQ(names[1], first + "-1.qxr");  // same minute
  }
  ExpectWhole(names[0]);
  ExpectWhole(names[1]);
}

// A user name with "-" ("ab-cd"): the first part is named by the whole
// name, later parts by the prefix "ab"; the first part is pruned like any.
TEST(Rotation, SupportModePrunesTheFirstPartOfAUserNameWithADash) {
  ScriptRun run;
  run.movie = TestPath("ab-cd-9-9-2009-09-09.qxr");
  std::vector<std::string> names;
  run.setup = [](RecordingOptions& o) { o.keepLastCount = 1; };
  run.during = [&](ZoCapturer& c) {
    if (!WaitRecords(c, 1)) return c.Stop(true);
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // creation order
      c.BackupMovieFile("");
      names.push_back(c.MovieName());
    }
    c.Stop(true);
  };
  ASSERT_TRUE(run.Run("screen 40 30\ndraw 5 5 20 20 00FF00\n"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_FALSE(fs::exists(run.movie));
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
    run.setup = [&](RecordingOptions& o) {
      o.limitTo = limited;
      o.limit = 4000;
      o.partCeiling = 200000;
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
  run.setup = [&](RecordingOptions& o) { o.fullScreenStreamOn = true; };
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


// A file that cannot be written (here: over the process's file size limit)
// stops the recording with a message that names the movie and the reason;
// what was recorded up to then becomes a whole movie within the limit.
TEST(Rotation, WriteFailureStopsTheRecordingAndFinishesTheMovie) {
  constexpr rlim_t kLimit = 3 << 20;
  MessageCapture boxes;
  ScriptRun run;
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  run.setup = [&](RecordingOptions&) {
    rlimit l = old;
    l.rlim_cur = kLimit;
    setrlimit(RLIMIT_FSIZE, &l);
  };
  const bool ran = run.Run(NoiseScript(40));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(ran);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text,
            "Failed writing the movie file " + run.movie + ":\nFile too large\nThe recording has been stopped.");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Quellix Recorder");
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_LE(fs::file_size(run.movie), kLimit);
  EXPECT_FALSE(fs::exists(run.movie + ".tsc"));
  EXPECT_EQ(m.DelaySum(), m.length);
  int images = 0;
  for (const auto& a : m.actions)
    if (a.Type() == 3) {
      ++images;
      EXPECT_LE(uint64_t(uint32_t(a.I(52))) + uint32_t(a.I(56)), m.bdm.size());
    }
  EXPECT_GE(images, 2);
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  EXPECT_TRUE(RenderLastFrame(run.movie, w, h, px));
  EXPECT_EQ(w, 640);
}


namespace act = engine::act;

// What a stream had on disk when its process died: the bytes up to a sync
// point and some of the next block.
void Crashed(const std::string& file, const std::string& synced, const std::string& pending) {
  const std::string tmp = file + ".tmp";
  gzFile g = gzopen(tmp.c_str(), "wb6");
  gzwrite(g, synced.data(), unsigned(synced.size()));
  gzflush(g, Z_SYNC_FLUSH);
  gzwrite(g, pending.data(), unsigned(pending.size()));
  gzflush(g, Z_NO_FLUSH);
  WriteFile(file, ReadFile(tmp));
  gzclose(g);
  fs::remove(tmp);
}
engine::ActionRecord Rec(int32_t type, int32_t size, uint32_t delay) {
  engine::ActionRecord r(type, size);
  r.Set(act::Header::Delay, delay);
  return r;
}
// A 10 x 10 picture whose data lies in the bdm data (or the exb stream).
engine::ActionRecord Image(uint32_t delay, uint32_t off, uint32_t size, int32_t type = engine::kScreenImage) {
  engine::ActionRecord r = Rec(type, act::ScreenImage::kSize, delay);
  r.Set(act::ScreenImage::Width, 10);
  r.Set(act::ScreenImage::Height, 10);
  r.Set(act::ScreenImage::DataOffset, off);
  r.Set(act::ScreenImage::DataSize, size);
  return r;
}
std::string Bytes(const engine::ActionRecord& r) {
  return std::string(reinterpret_cast<const char*>(r.Bytes().data()), r.Bytes().size());
}

// A movie whose recorder died: the data and action streams end after their
// last sync point (gzip members without an end), the sound side file is a
// WAVE file without sizes. Finishing keeps the actions up to the last one
// whose data is there, adds the sound cut to the movie's length, and gives
// a movie with a tail; a movie that has its tail is left alone.
TEST(Rotation, UnfinishedMovieIsFinishedFromTheDisk) {
  const std::string movie = TestPath("crashed.qxr");
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  Crashed(movie, data, std::string(500, 'x'));
  const std::string actions = Bytes(Rec(engine::kMovieDescription, act::MovieDescription::kSize, 0)) +
                              Bytes(Image(0, 0, 600)) + Bytes(Rec(engine::kCursorPosition, 48, 500)) +
                              Bytes(Image(500, 600, 400)) + Bytes(Image(300, 1000, 500)) +
                              Bytes(Rec(engine::kCursorPosition, 48, 100));
  Crashed(movie + ".tsc", actions, "partial record");
  // Two seconds of sound for one second of movie; no sizes in the header.
  ASSERT_EQ(RunCapture("sox -n -r 8000 -c 1 -b 16 -t wavpcm '" + movie + ".snd' synth 2 sine 440"), 0);
  std::string snd = ReadFile(movie + ".snd");
  ASSERT_EQ(snd.compare(36, 4, "data"), 0);
  std::memset(snd.data() + 4, 0, 4);
  std::memset(snd.data() + 40, 0, 4);
  WriteFile(movie + ".snd", snd);

  Error why;
  const std::optional<uint64_t> length = recorder::FinishFromDisk(movie, 0, &why);
  ASSERT_TRUE(length) << why.Message();
  EXPECT_EQ(*length, 1000u);
  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(m.length, 1000u);
  EXPECT_EQ(m.Types(), (std::vector<int32_t>{4, 3, 1, 3, 28}));
  const Action& track = m.actions.back();
  EXPECT_EQ(track.I(40), 1000);  // after the data
  EXPECT_EQ(track.I(44), 1);     // WAV
  ASSERT_EQ(track.I(48), 44 + 16000);
  EXPECT_EQ(m.bdmLength, 1000u + 44 + 16000);
  EXPECT_EQ(m.bdm.substr(0, 1000), data);
  const std::string wav = m.bdm.substr(1000);
  EXPECT_EQ(wav.substr(44), snd.substr(44, 16000));
  EXPECT_EQ(U32(wav, 4), 36u + 16000);
  EXPECT_EQ(U32(wav, 40), 16000u);
  EXPECT_FALSE(fs::exists(movie + ".tsc"));
  EXPECT_FALSE(fs::exists(movie + ".snd"));
  EXPECT_EQ(RunCapture("gzip -t < '" + movie + "'"), 2);  // trailing actions and tail: gzip warns, data whole

  const std::string before = ReadFile(movie);
  EXPECT_EQ(recorder::FinishFromDisk(movie), std::optional<uint64_t>(1000));
  EXPECT_EQ(ReadFile(movie), before);
  EXPECT_EQ(recorder::MovieLengthText(3723040), "1h 02m 03.04s");
  EXPECT_EQ(recorder::MovieLengthText(300000), "05m 00.00s");
  EXPECT_EQ(recorder::MovieLengthText(7120), "07.12s");
}


// The same with a full-screen (".exb") stream and an MP3 side file: the
// actions end before the first picture whose data did not reach either
// stream, the ".exb" becomes a whole gzip file of what reached it, and the
// MP3 keeps the whole frames that start within the movie (a frame that
// broke off at the end goes).
TEST(Rotation, UnfinishedMovieKeepsItsExbAndCutsItsMP3) {
  const std::string movie = TestPath("crashed.qxr");
  Crashed(movie, std::string(1000, 'd'), std::string(500, 'x'));
  std::string exb(300, '\0');
  for (size_t i = 0; i < exb.size(); ++i) exb[i] = char(i * 11);
  Crashed(movie + ".exb", exb, std::string(200, 'y'));
  const std::string actions =
      Bytes(Rec(engine::kMovieDescription, act::MovieDescription::kSize, 0)) + Bytes(Image(0, 0, 600)) +
      Bytes(Image(400, 0, 300, engine::kScreenImageEx)) + Bytes(Image(600, 600, 400)) +
      Bytes(Image(200, 300, 150, engine::kScreenImageEx)) + Bytes(Image(100, 600, 10));
  Crashed(movie + ".tsc", actions, "");
  // Three seconds of MP3 for one second of movie, the last frame cut short.
  ASSERT_EQ(RunCapture("sox -n -r 44100 -c 1 -t wav - synth 3 sine 440 | lame --quiet --cbr -b 64 -t - '" + movie +
                       ".snd'"),
            0);
  std::string mp3 = ReadFile(movie + ".snd");
  ASSERT_GT(mp3.size(), 20000u);
  WriteFile(movie + ".snd", mp3.substr(0, mp3.size() - 100));

  Error why;
  const std::optional<uint64_t> length = recorder::FinishFromDisk(movie, 0, &why);
  ASSERT_TRUE(length) << why.Message();
  EXPECT_EQ(*length, 1000u);
  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(m.Types(), (std::vector<int32_t>{4, 3, 32, 3, 28}));
  std::string whole;
  ASSERT_TRUE(Gunzip(ReadFile(movie + ".exb"), whole));
  EXPECT_EQ(whole.substr(0, 300), exb);
  EXPECT_EQ(RunCapture("gzip -t < '" + movie + ".exb'"), 0);

  const Action& track = m.actions.back();
  EXPECT_EQ(track.I(44), 2);  // MP3
  const std::string kept = m.bdm.substr(1000, uint32_t(track.I(48)));
  ASSERT_EQ(kept.size(), uint32_t(track.I(48)));
  EXPECT_EQ(kept, mp3.substr(0, kept.size()));
  WriteFile(movie + ".mp3", kept);
  // 64 kbit/s mono at 44.1 kHz: 1152 samples (26.1 ms) in 208 or 209 bytes.
  std::string seconds;
  RunCapture("soxi -D '" + movie + ".mp3'", &seconds);
  EXPECT_GE(std::stod(seconds), 1.0);
  EXPECT_LT(std::stod(seconds), 1.0 + 0.027);
  EXPECT_FALSE(fs::exists(movie + ".snd"));
}

}  // namespace
}  // namespace qx::test
