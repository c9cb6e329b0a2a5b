// The capture engine on the scripted device: which actions each driver
// record becomes, the ring's wrap rule, starts the driver refuses, stops
// that must lose nothing, pauses, hooks and bookmarks. Every movie is read
// back with zlib and must replay, through the engine, to the screen the
// device had.
#include <gtest/gtest.h>

#include "engine/format/actions.h"
#include "platform/registry/registry.h"
#include "recorder/core/zoclock.h"
#include "platform/audio/capture/capture.h"
#include "platform/input/input.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/message_capture.h"
#include "tests/engine/soundrec/soundrec_support.h"

#include <atomic>
#include <filesystem>
#include <thread>

using namespace qx::test;
using qx::recorder::ZoCapturer;
using qx::recorder::RecordingOptions;
namespace zocap = qx::zocap;

namespace {

// The records every movie starts with: description, author, first cursor,
// first full-screen image.
const std::vector<int32_t> kHead = {4, 20, 2, 3};

void ExpectReplaysScreen(const ScriptRun& run) {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(RenderLastFrame(run.movie, w, h, px));
  ASSERT_EQ(w, run.width);
  ASSERT_EQ(h, run.height);
  size_t diff = 0;
  for (size_t i = 0; i < px.size(); ++i) diff += px[i] != run.screen[i];
  EXPECT_EQ(diff, 0u) << "pixels that differ from the recorded screen";
}

}  // namespace

TEST(Capture, EachDriverKindBecomesItsActions) {
  ScriptRun run;
  run.during = [&](ZoCapturer& c) {
    if (!WaitRecords(c, 10)) return c.Stop(true);
    run.Grab(c);
    c.Stop(true);
  };
  ASSERT_TRUE(run.Run(R"(screen 64 48
tag 7
move 10 12
move 10 12
hide
show 10 12
copyfill 0 0 8 8 16 16 00FF00
fill 20 20 30 30 0000FF
text 0 0 16 8 FF0000 Hi
full
shape 4 4 1 2
draw 40 30 50 40 123456
)"));
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  // move; the same position again: nothing; hide; show: position + show;
  // copy with fill: a shift; fill; text then its image; full-screen image
  // without the ".exb" stream: nothing; shape; image; at the stop (unless
  // it came within the last record's ms), the pointer where it last was,
  // whose delay brings the movie to the stop.
  std::vector<int32_t> want = kHead;
  want.insert(want.end(), {1, 30, 1, 31, 22, 15, 21, 3, 2, 3});
  const auto& a = m.actions;
  if (m.actions.size() == want.size() + 1) {
    want.push_back(1);
    EXPECT_EQ(std::vector<int32_t>({a.back().I(40), a.back().I(44)}), std::vector<int32_t>({10, 12}));
    EXPECT_GT(a.back().Delay(), 0u);
  }
  ASSERT_EQ(m.Types(), want);
  EXPECT_EQ(a[4].I(40), 10);
  EXPECT_EQ(a[4].I(44), 12);
  EXPECT_EQ(a[7].Delay(), 0u);
  EXPECT_EQ(a[7].Time(), a[6].Time());  // Show Cursor with its position's time
  EXPECT_EQ(a[8].Tag(), 7);
  EXPECT_EQ(std::vector<int32_t>({a[8].I(40), a[8].I(44), a[8].I(48), a[8].I(52), a[8].I(56), a[8].I(60)}),
            std::vector<int32_t>({16, 16, 0, 0, 8, 8}));
  EXPECT_EQ(a[9].Tag(), 7);
  EXPECT_EQ(static_cast<uint32_t>(a[9].I(40)), 0xFF0000u);  // RRGGBB 0000FF as COLORREF
  EXPECT_EQ(std::vector<int32_t>({a[9].I(44), a[9].I(48), a[9].I(52), a[9].I(56)}),
            std::vector<int32_t>({10, 10, 20, 20}));
  EXPECT_EQ(a[10].Delay(), 0u);  // TextOut: no delay of its own
  EXPECT_EQ(a[10].I(40), 2);
  EXPECT_EQ(a[10].b.substr(44, 4), std::string("H\0i\0", 4));
  EXPECT_EQ(a[10].Time(), a[11].Time());
  EXPECT_EQ(a[11].b[48], 1);  // run-length coded
  EXPECT_EQ(a[12].b[60], 1);  // colour pointer with alpha
  EXPECT_EQ(a[12].I(52), 0);
  EXPECT_EQ(a[12].I(40), 1);
  EXPECT_EQ(a[12].I(44), 2);
  // The initial records have no delay and no time.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i].Delay() | a[i].Time(), 0u) << i;
  EXPECT_EQ(m.DelaySum(), m.length);
  EXPECT_EQ(m.bdmLength, m.bdm.size());
  ExpectReplaysScreen(run);
}

TEST(Capture, WrapRule) {
  const uint32_t size = 100000;
  struct Case {
    uint32_t next;
    uint32_t want;
  } cases[] = {
      {size - 1768, 0},          // 1768 left: wraps
      {size - 1769, size - 1769},  // 1769 left: does not
      {size, 0},                 // at the end: wraps
      {size - 1, 0},
      {0, 0},
      {5000, 5000},
  };
  for (const auto& c : cases) EXPECT_EQ(zocap::WrapNext(c.next, size), c.want) << c.next;
}

TEST(Capture, SmallRingWrapsManyTimesAndLosesNothing) {
  // 6 KB of ring for images of up to 2 KB: records wrap at every few.
  std::string script = "screen 64 48\nring 9000\n";
  int n = 0;
  for (int i = 0; i < 120; ++i, ++n) {
    int x = (i * 7) % 48, y = (i * 5) % 32;
    char line[96];
    // Noisy pixels code to long data; the colour changes each time.
    snprintf(line, sizeof line, "draw %d %d %d %d %06X\n", x, y, x + 9 + i % 7, y + 9 + i % 5, 0x10203 * i);
    script += line;
  }
  ScriptRun run;
  run.during = [&](ZoCapturer& c) {
    if (!WaitRecords(c, n)) return c.Stop(true);
    run.Grab(c);
    c.Stop(true);
  };
  ASSERT_TRUE(run.Run(script));
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  // And the stop's pointer, unless the stop came within the last record's ms.
  if (m.actions.size() == kHead.size() + n + 1) { EXPECT_EQ(m.actions.back().Type(), 1); }
  else EXPECT_EQ(m.actions.size(), kHead.size() + n);
  EXPECT_EQ(m.DelaySum(), m.length);
  ExpectReplaysScreen(run);
}

TEST(Capture, RecordsQueuedAtStopAreInTheMovie) {
  // The records after "stop:" reach the ring only when the stop arrives.
  std::string script = "screen 64 48\ndraw 0 0 4 4 FF0000\nstop:\n";
  for (int i = 0; i < 40; ++i) script += "draw " + std::to_string(i) + " 10 " + std::to_string(i + 20) + " 40 " +
                                         (i % 2 ? "00FF00" : "0000FF") + "\n";
  ScriptRun run;
  // One beep per recording, as it starts.
  int beeps = 0;
  run.setup = [&](RecordingOptions& o) { o.beep = [&] { ++beeps; }; };
  run.during = [&](ZoCapturer& c) {
    if (!WaitRecords(c, 1)) return c.Stop(true);
    c.Stop(true);
    run.Grab(c);  // the screen with what the stop sent
  };
  ASSERT_TRUE(run.Run(script));
  EXPECT_EQ(beeps, 1);
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  ASSERT_EQ(m.actions.size(), kHead.size() + 41);
  EXPECT_EQ(m.actions.back().I(60), 39);
  EXPECT_EQ(m.DelaySum(), m.length);
  ExpectReplaysScreen(run);
}

TEST(Capture, WrongDriverVersionNeverStarts) {
  for (const char* version : {"0", "65537"}) {
    SCOPED_TRACE(version);
    MessageCapture boxes;
    ScriptRun run;
    bool driverStarted = true;
    run.during = [&](ZoCapturer& c) { c.Stop(true); };
    ASSERT_TRUE(run.Run(std::string("version ") + version + "\nscreen 32 32\ndraw 0 0 4 4 FF0000\n", &driverStarted));
    EXPECT_FALSE(driverStarted);
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "The zocap driver has incorrect version.\nPlease reinstall Quellix.");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
    EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Error);
    EXPECT_EQ(boxes.Boxes()[1].text, "Failed initialising ZOCAP driver due to incorrect startparams.");
    // The files are closed as a movie of the first pictures only.
    MovieParts m = ReadMovie(run.movie);
    ASSERT_TRUE(m.ok) << m.why;
    EXPECT_EQ(m.Types(), kHead);
  }
}

TEST(Capture, StopWhilePausedEndsWithImagesWhoseDelayLeavesOutThePause) {
  ScriptRun run;
  int step = 0;
  std::chrono::steady_clock::time_point begin, paused;
  run.setup = [&](RecordingOptions&) { begin = std::chrono::steady_clock::now(); };
  run.during = [&](ZoCapturer& c) {
    if (step == 0) {
      if (!WaitRecords(c, 1)) return c.Stop(true);
      ASSERT_TRUE(c.Pause());
      EXPECT_FALSE(c.Pause());
      paused = std::chrono::steady_clock::now();
      step = 1;
    } else if (std::chrono::steady_clock::now() - paused > std::chrono::milliseconds(1500)) {
      run.Grab(c);
      c.Stop(true);
      EXPECT_FALSE(c.Continue());
    }
  };
  ASSERT_TRUE(run.Run("screen 40 30\ndraw 5 5 20 20 00FF00\n"));
  const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  auto t = m.Types();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(std::vector<int32_t>(t.end() - 2, t.end()), std::vector<int32_t>({2, 3}));
  EXPECT_EQ(m.DelaySum(), m.length);
  EXPECT_LE(m.length + 1500, static_cast<uint64_t>(total.count()));
  ExpectReplaysScreen(run);
}

TEST(Capture, ClicksKeysAndBookmarksGoThroughTheDevice) {
  ScriptRun run;
  run.during = [&](ZoCapturer& c) {
    qx::input::MouseData md{5, 6, 0};
    c.MouseHookProc(0, 516, md);
    c.MouseHookProc(0, 512, md);  // move: nothing
    c.MouseHookProc(0, 522, md);  // wheel: nothing
    c.MouseHookProc(-1, 513, md);  // negative code: nothing
    c.MouseHookProc(0, 521, md);
    qx::input::KeyData shift{160, 42, 0, 0, 0, false, false, false};
    c.KeyboardHookProc(0, qx::input::WM_KEYDOWN, shift);
    qx::input::KeyData a{65, 30, 0, 0, u'A', true, false, false};
    c.KeyboardHookProc(0, qx::input::WM_KEYDOWN, a);
    c.KeyboardHookProc(0, qx::input::WM_KEYUP, a);  // up: nothing
    c.AddBookmark(std::string(250, 'b'), true);
    ASSERT_TRUE(c.Pause());
    c.MouseHookProc(0, 513, md);
    c.KeyboardHookProc(0, qx::input::WM_KEYDOWN, a);
    run.Grab(c);
    c.Stop(true);
  };
  ASSERT_TRUE(run.Run("screen 32 32\n"));
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  // The bookmark is written at once, while clicks and keys come back
  // through the ring (the reader may take them first); the stop while
  // paused adds the cursor and full-screen images.
  std::vector<Action> acts;
  const Action* bm = nullptr;
  for (const auto& a : m.actions) {
    if (a.Type() == 9 && !bm) bm = &a;
    else acts.push_back(a);
  }
  ASSERT_TRUE(bm);
  std::vector<int32_t> want = kHead, got;
  want.insert(want.end(), {23, 23, 29, 2, 3});
  for (const auto& a : acts) got.push_back(a.Type());
  ASSERT_EQ(got, want);
  EXPECT_EQ(bm->b.substr(40, 200), std::string(199, 'b') + '\0');
  EXPECT_EQ(bm->b[240], 1);
  EXPECT_EQ(bm->Delay(), 0u);
  EXPECT_EQ(acts[4].I(40), 516);
  EXPECT_EQ(acts[4].I(44), 5);
  EXPECT_EQ(acts[4].I(48), 6);
  EXPECT_EQ(acts[5].I(40), 521);
  const auto& k = acts[6];
  EXPECT_EQ(static_cast<uint8_t>(k.b[40]), 'A');
  EXPECT_EQ(k.b[42], 1);  // Shift
  EXPECT_EQ(k.I(44), 65);
  EXPECT_EQ(k.I(48), 30);
  EXPECT_EQ(m.DelaySum(), m.length);
}

TEST(Capture, NoDeviceFailsTheAttachAndLeavesTheRegistryAlone) {
  setenv("QX_ZOCAP", "none", 1);
  ZoCapturer c;
  qx::Error err;
  ASSERT_FALSE(c.Init(&err)) << "attached";
  EXPECT_EQ(err.Message(), "No zocap driver found.");
  EXPECT_FALSE(c.Attached());
  EXPECT_FALSE(qx::reg::Key::Exists(qx::reg::Hive::LocalMachine,
                                    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\"
                                    "CurrentControlSet\\Services\\zocap"));
  // A start on an engine that is not attached writes nothing.
  c.Start({.movieName = TestPath("never.qxr"), .gzMode = "wb4f", .removeDuplicates = true});
  EXPECT_TRUE(ReadFile(TestPath("never.qxr")).empty());
}

TEST(Capture, OutputFilesThatCannotBeMadeStartNothing) {
  ScriptRun run;
  run.movie = TestPath("missing/folder/movie.qxr");
  bool called = false;
  run.during = [&](ZoCapturer& c) {
    called = true;
    c.Stop(true);
  };
  bool driverStarted = false;
  ASSERT_TRUE(run.Run("screen 16 16\n", &driverStarted));
  EXPECT_FALSE(called);
  EXPECT_FALSE(driverStarted);
  EXPECT_TRUE(ReadFile(TestPath("missing/folder/movie.qxr.tsc")).empty());
}

// A stop while the start still waits, in the redraw delay or for a first
// sound that does not come, ends the recording there: the start goes no
// further and the next recording runs as usual.
TEST(Capture, StopDuringTheStartEndsIt) {
  struct Silent : qx::audio::CaptureStream {
    int64_t Read(uint8_t*, size_t, int timeoutMs, int64_t*) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
      return 0;
    }
    bool SetPaused(bool, int) override { return true; }
    std::string ErrorText() const override { return {}; }
  };
  qx::audio::SetCaptureFactory([](const qx::audio::PcmFormat&) { return std::make_unique<Silent>(); });
  const std::string file = TestPath("capture.script");
  ASSERT_TRUE(WriteFile(file, "screen 16 16\ndraw 0 0 4 4 FF0000\n"));
  setenv("QX_ZOCAP", ("script:" + file).c_str(), 1);
  ZoCapturer c;
  qx::Error err;
  ASSERT_TRUE(c.Init(&err)) << err.Message();
  const HangGuard guard("a recording stopped during its start did not end", 60);
  for (bool inSoundWait : {false, true}) {
    SCOPED_TRACE(inSoundWait ? "waiting for the first sound" : "in the redraw delay");
    int stops = 0;
    c.Start(RecordingOptions{.movieName = TestPath("early.qxr"),
                             .messagePump =
                                 [&] {
                                   if (stops == 0 && c.Started() == inSoundWait) {
                                     ++stops;
                                     c.Stop(true);
                                   }
                                 },
                             .gzMode = "wb4f",
                             .recordSound = true,
                             .redrawDelay = 300});
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(c.Started());
  }
  qx::audio::SetCaptureFactory({});
  // The next recording is not ended by the stops before it.
  bool driverStarted = false;
  const std::string movie = TestPath("next.qxr");
  c.Start(RecordingOptions{.movieName = movie,
                           .messagePump =
                               [&] {
                                 if (driverStarted && WaitRecords(c, 1)) c.Stop(true);
                               },
                           .gzMode = "wb4f",
                           .driverStarted = &driverStarted});
  MovieParts m = ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(m.Types(), (std::vector<int32_t>{4, 20, 2, 3, 3, 1})) << "the head, the picture drawn, the end";
  c.Done();
}

TEST(Capture, RecordThatCannotBeReadEndsTheRecordingSayingWhy) {
  MessageCapture boxes;
  ScriptRun run;
  int endedByItself = 0;
  run.setup = [&](RecordingOptions& o) { o.endedByItself = [&] { ++endedByItself; }; };
  // A drawing record whose image has no pixels, then more drawing.
  ASSERT_TRUE(run.Run("screen 32 32\ndraw 0 0 4 4 FF0000\nkind 0\ndraw 8 8 12 12 00FF00\n"));
  EXPECT_EQ(endedByItself, 1);
  EXPECT_EQ(run.lastError, "image data does not fill its rectangle");
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Failed recording the movie file " + run.movie +
                                       ":\nimage data does not fill its rectangle\nThe recording has been stopped.");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Quellix Recorder");
  // What came before the bad record is a whole movie.
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  std::vector<int32_t> head = kHead;
  head.push_back(3);
  std::vector<int32_t> types = m.Types();
  ASSERT_GE(types.size(), head.size());
  types.resize(head.size());
  EXPECT_EQ(types, head);
  EXPECT_EQ(m.DelaySum(), m.length);
}

TEST(Capture, RunLengthCodingRoundTripsAndRefusesBadData) {
  std::vector<uint32_t> px = {1, 1, 1, 2, 3, 3, 0x00ABCDEF, 0x00ABCDEF};
  std::vector<uint32_t> buf = px;
  size_t coded = ZoCapturer::EncodeRLEBmp(buf.data(), buf.size() * 4);
  EXPECT_EQ(coded, 4u * 4);
  ASSERT_TRUE(ZoCapturer::DecodeRLEBmp(buf.data(), coded, px.size() * 4));
  for (size_t i = 1; i < px.size(); ++i) EXPECT_EQ(buf[i] & 0xFFFFFF, px[i]) << i;
  EXPECT_FALSE(ZoCapturer::DecodeRLEBmp(buf.data(), 64, 32));
}

// The disk fills while the sound is recorded: with a still screen the
// sound fills it (the pictures need no room) and the test stops; with a
// changing screen the pictures fill it too and the recording stops by
// itself. A sound that failed says the disk is full and what the movie
// keeps (no side file named), and the movie keeps the sound recorded up to
// the failure.
TEST(Capture, FullDiskWhileRecordingSoundIsNamedAndTheSoundKept) {
  using qx::sound::testing::ScopedEnv;
  if (!HaveProgram("soxi")) GTEST_SKIP() << "no sox";
  std::string changing = "screen 320 240\n";
  for (int i = 0; i < 400; ++i) changing += "noise 0 0 160 120 " + std::to_string(i + 1) + "\nwait 50\n";
  struct Case {
    const char* name;
    std::string script;
    bool stillScreen;
  } cases[] = {{"still screen", "screen 16 16\n", true}, {"changing screen", changing, false}};
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SmallDisk disk(TestPath("small" + std::to_string(++n)), "4m");
    if (!disk.mounted) GTEST_SKIP() << "no small disk can be made here: " << disk.why;
    const std::string& small = disk.dir;
    // 1.5 MB left: the room the recorder keeps for the movie's end, and
    // about three seconds of sound.
    const std::filesystem::space_info space = std::filesystem::space(small);
    ASSERT_TRUE(WriteFile(small + "/filler", std::string(space.available - 1536 * 1024, 'x')));
    MessageCapture boxes;
    ScriptRun run;
    run.movie = small + "/movie.qxr";
    run.setup = [&](RecordingOptions& o) {
      o.recordSound = true;
      o.soundCompression = 1;
      o.soundFormat = 0x800;  // 176 KB a second
    };
    const std::string snd = run.movie + ".snd";
    int64_t soundOnDisk = 0, stopped = 0;
    auto since = std::chrono::steady_clock::now();
    run.during = [&](ZoCapturer& z) {
      const int64_t now = std::filesystem::exists(snd) ? int64_t(std::filesystem::file_size(snd)) : 0;
      if (now != soundOnDisk) {
        soundOnDisk = now;
        since = std::chrono::steady_clock::now();
      } else if (c.stillScreen && now > 0 && std::chrono::steady_clock::now() - since > std::chrono::seconds(1) &&
                 std::filesystem::space(small).available < 64 * 1024) {
        // Full: the sound file no longer grows while the tone goes on.
        stopped = now;
        z.Stop(true);
      }
    };
    ASSERT_TRUE(run.Run(c.script));
    ASSERT_GT(soundOnDisk, 0) << run.lastError;
    if (c.stillScreen) {
      ASSERT_GT(stopped, 0) << "the disk did not fill: " << run.lastError;
      ASSERT_EQ(boxes.Count(), 1u);
    }
    int soundBoxes = 0;
    for (const auto& b : boxes.Boxes()) {
      if (b.caption != "Sound Record") continue;
      ++soundBoxes;
      EXPECT_EQ(b.text,
                "The sound could not be recorded to the end (the disk is full): the movie keeps the sound recorded "
                "until then.");
    }
    if (c.stillScreen) {
      EXPECT_EQ(soundBoxes, 1);
    }
    MovieParts m = ReadMovie(run.movie);
    ASSERT_TRUE(m.ok) << m.why;
    std::vector<Action> tracks;
    for (const auto& a : m.actions)
      if (a.Type() == 28) tracks.push_back(a);
    ASSERT_EQ(tracks.size(), 1u) << "the sound is lost";
    const uint32_t off = tracks[0].I(40), size = tracks[0].I(48);
    ASSERT_LE(uint64_t(off) + size, m.bdm.size());
    const std::string wav = TestPath("track.wav");
    ASSERT_TRUE(WriteFile(wav, m.bdm.substr(off, size)));
    std::string samples;
    ASSERT_EQ(RunCapture("soxi -s '" + wav + "'", &samples), 0);
    // What reached the side file: whole frames of 4 bytes after the header.
    // With a changing screen, at least what was seen there last, up to the
    // movie's end (where a movie's sound is cut), within 10 ms.
    const int64_t frames = std::atoll(samples.c_str()), movieFrames = int64_t(m.length) * 44100 / 1000;
    if (c.stillScreen) {
      EXPECT_EQ(frames, (stopped - 44) / 4);
    } else {
      EXPECT_GE(frames + 441, std::min((soundOnDisk - 44) / 4, movieFrames));
      EXPECT_LE(frames, movieFrames + 441);
    }
    EXPECT_FALSE(std::filesystem::exists(snd));
  }
}

// A recording with sound onto a 4 MB disk. Empty, the room kept for the
// movie's end is sized to it (a quarter at most), so the sound starts, and
// the recording runs until the pictures fill the disk. Without any room,
// the sound file cannot be made and its box says why on a line of its own.
// Every box names the system's reason.
TEST(Capture, SmallDiskLeavesTheRecordingItsRoom) {
  using qx::sound::testing::ScopedEnv;
  std::string changing = "screen 320 240\n";
  for (int i = 0; i < 400; ++i) changing += "noise 0 0 160 120 " + std::to_string(i + 1) + "\nwait 50\n";
  struct Case {
    const char* name;
    bool full;  // nothing left on the disk at the start
  } cases[] = {{"empty disk", false}, {"full disk", true}};
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SmallDisk disk(TestPath("small" + std::to_string(++n)), "4m");
    if (!disk.mounted) GTEST_SKIP() << "no small disk can be made here: " << disk.why;
    const std::string& small = disk.dir;
    const uint64_t free = std::filesystem::space(small).available;
    if (c.full) { ASSERT_TRUE(WriteFile(small + "/filler", std::string(free, 'x'))); }
    MessageCapture boxes;
    ScriptRun run;
    run.movie = small + "/movie.qxr";
    run.setup = [&](RecordingOptions& o) {
      o.recordSound = true;
      o.soundCompression = 1;
    };
    const std::string snd = run.movie + ".snd", rsv = run.movie + ".rsv";
    uint64_t reserved = 0;
    bool soundSeen = false;
    run.during = [&](ZoCapturer&) {
      std::error_code ec;
      reserved = std::max<uint64_t>(reserved, std::filesystem::file_size(rsv, ec) * !ec);
      soundSeen = soundSeen || std::filesystem::file_size(snd, ec) * !ec > 44;
    };
    ASSERT_TRUE(run.Run(changing));
    EXPECT_LE(reserved, free / 4);
    EXPECT_NE(run.lastError, "") << "the disk did not fill";
    const auto texts = boxes.Texts();
    ASSERT_FALSE(texts.empty());
    // (A failed sound write says what the movie keeps of it.)
    for (const std::string& t : texts)
      EXPECT_TRUE(t.find("No space left on device") != std::string::npos || t.find("the disk is full") != std::string::npos)
          << t;
    if (c.full) {
      EXPECT_EQ(texts[0], "Failed creating file \"" + snd + "\"\nNo space left on device");
      continue;
    }
    EXPECT_GT(reserved, 0u);
    EXPECT_TRUE(soundSeen);
    for (const std::string& t : texts) EXPECT_EQ(t.find("Failed creating file"), std::string::npos) << t;
    MovieParts m = ReadMovie(run.movie);
    ASSERT_TRUE(m.ok) << m.why;
    int tracks = 0;
    for (const auto& a : m.actions) tracks += a.Type() == 28;
    EXPECT_EQ(tracks, 1) << "the sound is lost";
    for (const std::string& side : {snd, rsv}) EXPECT_FALSE(std::filesystem::exists(side)) << side;
  }
}

TEST(Capture, SoundBecomesTheMainSoundTrack) {
  using qx::sound::testing::PulseServer;
  using qx::sound::testing::ScopedEnv;
  if (!HaveProgram("pulseaudio") || !HaveProgram("paplay") || !HaveProgram("soxi")) GTEST_SKIP() << "no pulseaudio";
  ScopedEnv src("QX_AUDIO_CAPTURE", nullptr);
  PulseServer server;
  ASSERT_TRUE(server.Start());
  const std::string tone = TestPath("tone.wav");
  ASSERT_EQ(RunCapture("sox -n -r 48000 -c 2 -b 16 '" + tone + "' synth 1.5 sine 880 gain -6"), 0);

  ScriptRun run;
  std::thread player;
  std::atomic<bool> played{false};
  run.setup = [&](RecordingOptions& o) {
    o.recordSound = true;
    o.soundCompression = 1;
    o.soundFormat = 0x800;
  };
  run.during = [&](ZoCapturer& c) {
    if (!player.joinable())
      player = std::thread([&] {
        RunCapture("paplay --latency-msec=20 -d test_sink '" + tone + "'");
        played = true;
      });
    if (played) c.Stop(true);
  };
  ASSERT_TRUE(run.Run("screen 16 16\n"));
  player.join();
  EXPECT_EQ(run.lastError, "");
  MovieParts m = ReadMovie(run.movie);
  ASSERT_TRUE(m.ok) << m.why;
  const Action& last = m.actions.back();
  ASSERT_EQ(last.Type(), 28);
  EXPECT_EQ(last.Delay() | last.Time(), 0u);
  EXPECT_EQ(last.I(44), 1);
  const uint32_t off = last.I(40), size = last.I(48);
  ASSERT_LE(uint64_t(off) + size, m.bdm.size());
  EXPECT_EQ(uint64_t(off) + size, m.bdm.size());  // the sound ends the data
  const std::string wav = TestPath("track.wav");
  ASSERT_TRUE(WriteFile(wav, m.bdm.substr(off, size)));
  std::string info;
  ASSERT_EQ(RunCapture("soxi -t '" + wav + "'", &info), 0);
  EXPECT_EQ(info, "wav\n");
  std::string stat;
  RunCapture("sox '" + wav + "' -n remix 1 stat 2>&1", &stat);
  auto p = stat.find("Rough   frequency:");
  ASSERT_NE(p, std::string::npos) << stat;
  EXPECT_NEAR(std::stod(stat.substr(p + 18)), 880, 40);
  EXPECT_TRUE(ReadFile(run.movie + ".snd").empty());  // the side file is gone
}
