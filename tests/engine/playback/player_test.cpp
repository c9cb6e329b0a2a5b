// The player thread on the fake clock: the order of its callbacks, its
// schedule, pause and stop, and a play started from the end-of-play
// callback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "engine/playback/zotimer.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/wait.h"

namespace qx::test {
namespace {

using Strings = std::vector<std::string>;

// Synchronise calls queued for the main thread while a QueueCount lives.
// Kept beyond any test: a late wake-up never touches a dead counter.
std::atomic<int> g_queued{0};
struct QueueCount {
  QueueCount() { thread::SetSynchronizeWakeup([] { ++g_queued; }); }
  ~QueueCount() { thread::SetSynchronizeWakeup({}); }
  // Waits, serving nothing, until a call beyond the first `seen` is queued.
  static bool WaitBeyond(int seen) {
    return test::WaitUntil([&] { return g_queued.load() > seen; }, 20000);
  }
};

struct PlayerTest : ::testing::Test {
  FakeClock clock;
  ScopedClock use{&clock};
  PlayerRig rig;
  void SetUp() override {
    clock.SetAutoAdvance(true);
    ASSERT_TRUE(rig.Load(ColourMovie(8)));
  }
  int Frames() { return rig.fm()->GetNumFrames(); }
};

TEST_F(PlayerTest, CallsBackInOrderAndEndsOnTheLastFrame) {
  const int n = Frames();
  ASSERT_GE(n, 8);
  Strings frames;
  rig.player->StartPlay(0, [&](int32_t f, int32_t count) {
    frames.push_back(std::to_string(f) + "/" + std::to_string(count));
    rig.doc.Add("frame " + std::to_string(f));
  });
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 1; }));
  Strings want{"StartAllSounds"};
  for (int f = 0; f < n; ++f) want.push_back("frame " + std::to_string(f));
  want.push_back("StopAllSounds");
  want.push_back("PlayerCallbackStop");
  EXPECT_EQ(rig.doc.Calls(), want);
  EXPECT_EQ(frames.front(), "0/" + std::to_string(n));
  EXPECT_EQ(rig.player->GetCurrentFrame(), n - 1);
  EXPECT_EQ(rig.doc.nCurrentFrame.load(), n - 1);
  EXPECT_FALSE(rig.player->IsPlaying());
  // Every frame shown was that frame's own picture.
  bool changed = false;
  auto pic = rig.player->GetDrawItem(changed);
  EXPECT_EQ(pic.frame, n - 1);
  EXPECT_EQ(Corner(pic.item), ExpectedPixel(*rig.player, n - 1));
  EXPECT_GE(rig.panel.invalidated.load(), n);
}

TEST_F(PlayerTest, LateFramesCatchUpWithoutSkipping) {
  const int n = Frames();
  const int64_t start = clock.NowNs() / 1000000;
  std::vector<int> seen;
  rig.player->StartPlay(0, [&](int32_t f, int32_t) {
    seen.push_back(f);
    if (f == 2) clock.AdvanceMs(100);  // this frame took 100 ms too long
  });
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 1; }));
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  EXPECT_EQ(seen, all);
  // The schedule is kept: the play lasts n frame lengths, not 100 ms more.
  EXPECT_EQ(clock.NowNs() / 1000000 - start, int64_t(n) * 40);
}

// A sound device reports what is heard late (its output latency) and in
// steps (its period): such a clock may hold a frame back by one frame, but
// the play keeps the movie's own length.
TEST_F(PlayerTest, ASoundDevicesLatencyDoesNotSlowTheMovieDown) {
  const int n = Frames();
  const int64_t start = clock.NowNs() / 1000000;
  rig.doc.soundClock = [this, start] {
    const int64_t heard = std::max<int64_t>(0, clock.NowNs() / 1000000 - start - 150);
    return heard / 100 * 100;
  };
  rig.player->StartPlay(0, [](int32_t, int32_t) {});
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 1; }));
  rig.doc.soundClock = nullptr;
  const int64_t took = clock.NowNs() / 1000000 - start;
  EXPECT_GE(took, int64_t(n) * 40);
  EXPECT_LE(took, int64_t(n) * 40 + 40) << "the sound device slowed the movie down";
}

TEST_F(PlayerTest, StopDuringAPauseKeepsTheFrameOnTheScreen) {
  rig.player->StartPlay(0, [&](int32_t f, int32_t) {
    if (f == 3) rig.player->PausePlay();
  });
  ASSERT_TRUE(Pump([&] {
    auto c = rig.doc.Calls();
    return !c.empty() && c.back() == "PauseAllSounds";
  }));
  EXPECT_TRUE(rig.player->IsPaused());
  rig.player->StopPlay(true);
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 1; }));
  EXPECT_EQ(rig.player->GetCurrentFrame(), 3);
  EXPECT_EQ(rig.doc.nCurrentFrame.load(), 3);
  EXPECT_EQ(rig.doc.Calls(), (Strings{"StartAllSounds", "PauseAllSounds", "ResumeAllSounds",
                                      "StopAllSounds", "PlayerCallbackStop"}));
}

TEST_F(PlayerTest, PauseAndResumeStartANewSchedule) {
  const int n = Frames();
  std::vector<int> seen;
  rig.player->StartPlay(0, [&](int32_t f, int32_t) {
    seen.push_back(f);
    if (f == 1) rig.player->PausePlay();
  });
  ASSERT_TRUE(Pump([&] {
    auto c = rig.doc.Calls();
    return !c.empty() && c.back() == "PauseAllSounds";
  }));
  clock.AdvanceMs(5000);  // a long pause does not make later frames late
  rig.player->ResumePlay();
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 1; }));
  EXPECT_EQ(int(seen.size()), n);
  EXPECT_EQ(rig.player->GetCurrentFrame(), n - 1);
}

// A play stopped before its thread took it up still ends for the document:
// one stop, no start.
TEST_F(PlayerTest, AStopBeforeThePlayBeganStillEndsIt) {
  for (int i = 0; i < 20; ++i) {
    const int before = rig.doc.stops;
    rig.player->StartPlay(0, nullptr);
    rig.player->StopPlay(false);
    ASSERT_TRUE(Pump([&] { return rig.doc.stops == before + 1; })) << i;
  }
  Pump([] { return false; }, 100);
  EXPECT_EQ(rig.doc.stops, 20);
  EXPECT_FALSE(rig.player->IsPlaying());
}

TEST_F(PlayerTest, AStartFromTheEndOfPlayCallbackIsNeverLost) {
  int plays = 0;
  rig.doc.onStop = [&] {
    if (++plays < 3) rig.player->StartPlay(Frames() - 2, nullptr);  // loop near the end
  };
  rig.player->StartPlay(0, nullptr);
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 3; }));
  auto calls = rig.doc.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartAllSounds"), 3);
  EXPECT_FALSE(rig.player->IsPlaying());
}

TEST_F(PlayerTest, StartPlayWhilePlayingEndsTheRunningPlayFirst) {
  std::atomic<int> seen{0};
  rig.player->StartPlay(0, [&](int32_t f, int32_t) {
    if (f == 1 && seen++ == 0) rig.doc.Add("restart");
  });
  ASSERT_TRUE(Pump([&] { return seen.load() > 0; }));
  // From the main thread, while the first play runs (and may be waiting
  // inside its next per-frame callback).
  rig.player->StartPlay(0, nullptr);
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 2; }));
  Strings calls = rig.doc.Calls();
  Strings head(calls.begin(), calls.begin() + 4);
  EXPECT_EQ(head, (Strings{"StartAllSounds", "restart", "StopAllSounds", "PlayerCallbackStop"}));
}

TEST_F(PlayerTest, AStopThatWaitsServesTheCallbackThePlayerIsIn) {
  QueueCount queue;
  std::atomic<int> last{-1}, queuedBefore{0};
  rig.player->StartPlay(0, [&](int32_t f, int32_t) {
    last = f;
    queuedBefore = g_queued.load();  // this call included
  });
  ASSERT_TRUE(Pump([&] { return last.load() >= 1; }));
  // No pumping now: the player thread queues its next call and waits for
  // the main thread.
  ASSERT_TRUE(QueueCount::WaitBeyond(queuedBefore));
  rig.player->StopPlay(true);  // returns only because it serves that call
  EXPECT_FALSE(rig.player->IsPlaying());
  EXPECT_GE(last.load(), 2);
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 1; }));
}

TEST_F(PlayerTest, DestroyingThePlayerDuringACallbackCompletes) {
  QueueCount queue;
  std::atomic<int> last{-1}, queuedBefore{0};
  rig.player->StartPlay(0, [&](int32_t f, int32_t) {
    last = f;
    queuedBefore = g_queued.load();
  });
  ASSERT_TRUE(Pump([&] { return last.load() >= 1; }));
  ASSERT_TRUE(QueueCount::WaitBeyond(queuedBefore));
  rig.player.reset();  // the thread is waiting inside a callback
  EXPECT_GE(last.load(), 2);
}

TEST_F(PlayerTest, DestroyingThePlayerEndsThePlayAndRefusesARestartFromItsCallbacks) {
  // The document keeps its own pointer, as the open document does.
  engine::ZoPlayer* player = rig.player.get();
  std::atomic<int> last{-1};
  std::atomic<bool> closing{false};
  int restarts = 0;
  bool playingAfterRestart = false;
  rig.doc.onStop = [&] {
    if (!closing) return;
    ++restarts;
    player->StartPlay(0, nullptr);  // "Loop" on
    playingAfterRestart = player->IsPlaying();
  };
  player->StartPlay(0, [&](int32_t f, int32_t) { last = f; });
  ASSERT_TRUE(Pump([&] { return last.load() >= 1; }));
  closing = true;
  rig.player.reset();  // the thread waits inside a per-frame callback
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(playingAfterRestart);
  Strings calls = rig.doc.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartAllSounds"), 1);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(Strings(calls.end() - 2, calls.end()), (Strings{"StopAllSounds", "PlayerCallbackStop"}));
}

TEST_F(PlayerTest, SetCurrentFrameShowsThatFramesPicture) {
  const int n = Frames();
  for (int f : {5, 0, n - 1, 2, 2}) {
    rig.player->SetCurrentFrame(f);
    bool changed = false;
    auto pic = rig.player->GetDrawItem(changed);
    EXPECT_EQ(pic.frame, f);
    EXPECT_EQ(Corner(pic.item), ExpectedPixel(*rig.player, f)) << f;
    EXPECT_EQ(rig.doc.nCurrentFrame.load(), f);
  }
  auto calls = rig.doc.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PositionAllSounds"), 5);
}

TEST(PlayerPictures, APictureThatCannotBeMadeIsNotShownAsABlankOne) {
  FakeClock clock;
  ScopedClock use(&clock);
  clock.SetAutoAdvance(true);
  // A screen no picture can have: the movie opens, its pictures cannot be made.
  MovieBuilder b;
  b.Add(rec::MovieDescription(0, 8));
  for (int i = 0; i < 5; ++i) b.Add(rec::Rectangle(FrameColour(i), 4, 4, 0, 0).Delay(40));
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(b, 4, 0));
  const int f = rig.fm()->GetNumFrames() - 1;
  rig.player->SetCurrentFrame(f);
  bool changed = false;
  auto pic = rig.player->GetDrawItem(changed);
  EXPECT_EQ(pic.frame, f);
  EXPECT_EQ(pic.item, nullptr);
  EXPECT_EQ(rig.fm()->GetFrame(f)->DrawItem(), nullptr);
}

// A seek while an edit holds the ring shows nothing; asked for again once
// the ring is free, the same frame, or a dummy repeating it, is drawn.
TEST(PlayerPictures, AFrameLeftBlankWhileTheRingWasHeldIsDrawnWhenAskedForAgain) {
  FakeClock clock;
  ScopedClock use(&clock);
  clock.SetAutoAdvance(true);
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(ColourMovie(30, 7), 4, 0));
  auto* fm = rig.fm();
  const int n = fm->GetNumFrames();
  // A dummy in the second half and its real frame; a real frame before
  // both, clear of the frames the ring holds from the start.
  int dummy = n - 1;
  while (dummy > 0 && !fm->GetFrame(dummy)->IsDummy()) --dummy;
  const int real = fm->FindRealFrame(dummy, false);
  const int other = fm->FindRealFrame(n / 4, false);
  ASSERT_GT(real, n / 2);
  ASSERT_GT(other, 4);
  for (auto [blank, then] : {std::pair{real, dummy}, std::pair{other, other}}) {
    rig.buffer()->StopBuffer();
    rig.player->SetCurrentFrame(blank);
    {
      bool changed = false;
      ASSERT_EQ(rig.player->GetDrawItem(changed).item, nullptr) << "drawn with the ring held: " << blank;
    }
    rig.buffer()->StartBuffer(-1);
    rig.player->SetCurrentFrame(then);
    bool changed = false;
    auto pic = rig.player->GetDrawItem(changed);
    EXPECT_EQ(pic.frame, then);
    EXPECT_EQ(Corner(pic.item), ExpectedPixel(*rig.player, then)) << then;
  }
}

TEST(PlayerPictures, TheShownPictureIsNeitherRenderedIntoNorFreedWhileShown) {
  FakeClock clock;
  ScopedClock use(&clock);
  clock.SetAutoAdvance(true);
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(ColourMovie(30), 4, 0));
  const int n = rig.fm()->GetNumFrames();
  rig.player->SetCurrentFrame(0);
  const uint32_t want = ExpectedPixel(*rig.player, 0);
  const engine::ZoDrawItem* shown = nullptr;
  {
    bool changed = false;
    shown = rig.player->GetDrawItem(changed).item;
  }
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(Corner(shown), want);
  // Every picture is taken back and the buffer fills elsewhere, until it
  // has come to the picture on the screen.
  engine::ZoShownPictures& pictures = rig.fm()->Shown();
  for (int k = 1; k <= 4 && pictures.RetiredCount() == 0; ++k) {
    rig.fm()->StopAllOperations(true);
    rig.buffer()->StartBuffer(k * n / 5, false);
    rig.cache()->StartCache(-1);
    ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
  }
  EXPECT_EQ(pictures.RetiredCount(), 1u);
  {
    bool changed = false;
    auto pic = rig.player->GetDrawItem(changed);
    EXPECT_EQ(pic.item, shown);
    EXPECT_EQ(pic.frame, 0);
    EXPECT_EQ(Corner(pic.item), want);
  }
  // Another frame on the screen: the old picture goes.
  rig.player->SetCurrentFrame(n - 1);
  EXPECT_EQ(pictures.RetiredCount(), 0u);
  bool changed = false;
  EXPECT_EQ(Corner(rig.player->GetDrawItem(changed).item), ExpectedPixel(*rig.player, n - 1));
}

TEST(PlayerSizes, BufferAndCacheFromMemory) {
  // Room for 4, 2 and 100 pictures of 100 rows of 400 bytes (40 % of total
  // memory is the limit here). The cache's budget is a quarter of the
  // available memory in compressed bytes, its key frames as many as fit at
  // a 256th of a picture each.
  const uint64_t one = 400 * 100;
  struct Case {
    uint64_t pictures;
    int buffer, cache;
  } cases[] = {{4, 3, int(4 * one * 10 / 16 / (one / 256))}, {2, 3, 0}, {100, 15, int(100 * one * 10 / 16 / (one / 256))}, {0, 3, 0}};
  for (const auto& c : cases) {
    uint64_t total = c.pictures * one * 10 / 4;
    auto s = engine::ZoPlayer::ComputeBufferCacheSize(total, total, 400, 100);
    EXPECT_EQ(s.buffer, c.buffer) << c.pictures;
    EXPECT_EQ(s.cache, c.cache) << c.pictures;
    EXPECT_EQ(s.cacheBytes, total / 4) << c.pictures;
  }
  // A large machine, 1080p: a ring of 5 whole pictures (40 MB) and 256 MB
  // of compressed key frames.
  auto s = engine::ZoPlayer::ComputeBufferCacheSize(uint64_t(256) << 30, uint64_t(200) << 30, 1920 * 4, 1080);
  EXPECT_EQ(s.buffer, 5);
  EXPECT_EQ(s.cacheBytes, uint64_t(256) << 20);
  EXPECT_EQ(s.cache, int((uint64_t(256) << 20) / (1920 * 4 * 1080 / 256)));
  // The user's limit, and the cache turned off; the buffer stays.
  s = engine::ZoPlayer::ComputeBufferCacheSize(uint64_t(256) << 30, uint64_t(200) << 30, 1920 * 4, 1080,
                                               uint64_t(100) << 20);
  EXPECT_EQ(s.cacheBytes, uint64_t(100) << 20);
  s = engine::ZoPlayer::ComputeBufferCacheSize(uint64_t(256) << 30, uint64_t(200) << 30, 1920 * 4, 1080, 0);
  EXPECT_EQ(s.buffer, 5);
  EXPECT_EQ(s.cache, 0);
  EXPECT_EQ(s.cacheBytes, 0u);
  // A screen of 4K: 3 pictures in the ring even when they take more.
  s = engine::ZoPlayer::ComputeBufferCacheSize(uint64_t(256) << 30, uint64_t(200) << 30, 3840 * 4, 2160);
  EXPECT_EQ(s.buffer, 3);
  // A screen of one pixel: a bounded number of pictures, not one per 4 bytes.
  s = engine::ZoPlayer::ComputeBufferCacheSize(uint64_t(256) << 30, uint64_t(200) << 30, 4, 1);
  EXPECT_EQ(s.buffer, 15);
  EXPECT_EQ(s.cache, 65536 - 15);
  // No screen size: no division by zero.
  s = engine::ZoPlayer::ComputeBufferCacheSize(1 << 30, 1 << 30, 0, 0);
  EXPECT_EQ(s.buffer, 3);
  EXPECT_EQ(s.cache, 0);
}

TEST(PlayerSizes, FrameCacheSettingInMegabytes) {
  struct Case {
    const char* value;  // nullptr: not set
    uint64_t bytes;
  } cases[] = {{nullptr, UINT64_MAX}, {"", UINT64_MAX}, {"0", 0}, {"256", uint64_t(256) << 20},
               {"-5", UINT64_MAX}, {"12x", UINT64_MAX}, {"99999999999999999999", UINT64_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    if (c.value)
      ::setenv("QX_FRAME_CACHE_MB", c.value, 1);
    else
      ::unsetenv("QX_FRAME_CACHE_MB");
    EXPECT_EQ(engine::ZoPlayer::FrameCacheLimitSetting(), c.bytes);
  }
  ::unsetenv("QX_FRAME_CACHE_MB");
}

TEST(PlayerFla, NoLibraryBesideTheProgramMeansNoFlaExport) {
  FakeClock clock;
  ScopedClock use(&clock);
  engine::ZoPlayer p(nullptr, nullptr);
  EXPECT_FALSE(p.CanExportToFLA());
  EXPECT_EQ(p.FlaLibrary().Api().flaCreateDocument, nullptr);
}

TEST(PlayerDuplicates, SearchGoesToTheMovieWithTheDocumentsProgress) {
  // The colour movie's first picture once more at the end, after another.
  MovieBuilder b = ColourMovie(50);
  Image first{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, gdi::PixelFromColorRef(kBackground))};
  Image other = first;
  other.px[0] ^= 0x00FFFFFF;
  b.AddImage(rec::ScreenImage(0, 0).Delay(40), other, true);
  b.AddImage(rec::ScreenImage(0, 0).Delay(40), first, true);
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(b, 6, 4));
  const std::string bdm = TestPath("movie.bdm");
  const int n = rig.player->GetMovie()->Count();
  ASSERT_EQ(n, 54);
  ASSERT_EQ(rig.player->GetMovie()->GetAction(1)->Type(), engine::kScreenImage);

  std::vector<std::pair<int64_t, int64_t>> calls;
  engine::ProgressCallback progress = [&](int64_t total, int64_t done, int64_t, int64_t, bool*) {
    calls.emplace_back(total, done);
  };
  int dups = 0, seen = 0;
  std::vector<int32_t> table;
  ASSERT_TRUE(rig.player->SearchDuplicates(bdm, progress, &dups, &seen, &table, true));
  std::vector<int32_t> want(size_t(n), 0);
  want[n - 1] = 1;
  EXPECT_EQ(table, want);
  EXPECT_EQ(dups, 1);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{n * (n - 1) / 2, 1000}}));

  // The progress window's Cancel ends the search.
  EXPECT_FALSE(rig.player->SearchDuplicates(
      bdm, [](int64_t, int64_t, int64_t, int64_t, bool* cancel) { *cancel = true; }, &dups, &seen,
      nullptr, true));

  // Read again from the file while the drawing threads run: the counters
  // are added to, and the rebuilt sequence shows each frame's own picture.
  dups = seen = 0;
  ASSERT_TRUE(rig.player->SearchDuplicates(bdm, {}, &dups, &seen, nullptr, false));
  EXPECT_EQ(dups, 1);
  EXPECT_EQ(seen, 3);
  ASSERT_EQ(rig.player->GetMovie()->Count(), n);
  const int frames = rig.fm()->GetNumFrames();
  for (int f : {frames - 3, 0, frames / 2}) {  // before the two last pictures
    rig.player->SetCurrentFrame(f);
    bool changed = false;
    auto pic = rig.player->GetDrawItem(changed);
    EXPECT_EQ(pic.frame, f);
    EXPECT_EQ(Corner(pic.item), ExpectedPixel(*rig.player, f)) << f;
  }
}

}  // namespace
}  // namespace qx::test
