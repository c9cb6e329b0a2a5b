// Seeks, plays, pauses, stops, edits and rebuilds in random order with the
// player, buffer and cache threads all running. Checked throughout: every
// picture shown and every picture attached to a frame is that frame's own;
// no picture is attached to two frames; items belong to the buffer, the
// cache or nobody; a play started from the end-of-play callback is never
// lost; nothing deadlocks (a watchdog aborts); nothing leaks (LeakSanitizer).
// A painter thread reads the whole shown picture all the while, as the
// panel does: a picture rendered into or freed while shown is a data race
// (ThreadSanitizer), a use after free (AddressSanitizer) or a torn corner.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "tests/engine/playback/playback_fixture.h"

namespace qx::test {
namespace {

class Watchdog {
 public:
  explicit Watchdog(int seconds) : seconds_(seconds), thread_([this] { Run(); }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  void Tick(const char* what) {
    what_.store(what);
    ++ticks_;
  }

 private:
  void Run() {
    uint64_t last = ticks_.load();
    auto since = std::chrono::steady_clock::now();
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (ticks_.load() != last) {
        last = ticks_.load();
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(seconds_)) {
        std::fprintf(stderr, "watchdog: no progress for %d s at '%s'\n", seconds_, what_.load());
        std::abort();
      }
    }
  }
  int seconds_;
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> ticks_{0};
  std::atomic<const char*> what_{""};
  std::thread thread_;
};

struct Stress {
  PlayerRig rig;
  std::mt19937 rnd;
  std::atomic<int> wrongPictures{0};
  std::atomic<int> tornPictures{0};
  std::atomic<bool> painting{true};
  std::atomic<uint64_t> paints{0};
  std::atomic<uint64_t> checksum{0};
  int starts = 0;

  // Paints from another thread: reads every pixel; the frame's 16 x 16
  // corner is one colour.
  void Paint() {
    while (painting.load()) {
      {
        bool changed = false;
        auto pic = rig.player->GetDrawItem(changed);
        if (pic.item && !pic.item->surface.empty()) {
          const auto& img = pic.item->surface;
          uint64_t sum = 0;
          for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) sum += img.pixel(x, y);
          const uint32_t c = img.pixel(0, 0);
          bool torn = false;
          for (int y = 0; y < 16 && y < img.height(); ++y)
            for (int x = 0; x < 16 && x < img.width(); ++x) torn |= img.pixel(x, y) != c;
          if (torn) ++tornPictures;
          checksum.fetch_add(sum, std::memory_order_relaxed);  // keeps the reads
          paints.fetch_add(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  int Rand(int n) { return n > 0 ? int(rnd() % unsigned(n)) : 0; }
  int Frames() { return rig.fm()->GetNumFrames(); }

  void CheckShown(const char* where) {
    bool changed = false;
    auto pic = rig.player->GetDrawItem(changed);
    if (pic.item && pic.frame >= 0 && pic.frame < Frames() &&
        Corner(pic.item) != ExpectedPixel(*rig.player, pic.frame)) {
      ++wrongPictures;
      ADD_FAILURE() << where << ": frame " << pic.frame << " shows another frame's picture";
    }
  }

  // With every thread held: the hand-over rules and each picture's frame.
  void CheckFrames() {
    rig.player->StopPlay(true);
    auto* fm = rig.fm();
    fm->StopAllOperations(false);
    std::set<engine::ZoDrawItem*> seen;
    for (int f = 0; f < fm->GetNumFrames(); ++f) {
      engine::ZoDrawItem* item = fm->GetFrame(f)->DrawItem();
      if (!item) continue;
      EXPECT_TRUE(seen.insert(item).second) << "picture of frame " << f << " also on another frame";
      const void* o = item->owner.load();
      EXPECT_TRUE(o == nullptr || o == rig.buffer()->Self() || o == rig.cache()->Self());
      EXPECT_FALSE(fm->GetFrame(f)->IsDummy()) << f;
      if (Corner(item) != ExpectedPixel(*rig.player, f)) {
        ++wrongPictures;
        ADD_FAILURE() << "frame " << f << " holds another frame's picture";
      }
    }
    fm->StartAllOperations(false);
  }

  void PlayFrom(int frame) {
    ++starts;
    rig.player->StartPlay(frame, [this](int32_t, int32_t) {
      CheckShown("playing");
      if (Rand(50) == 0) rig.player->PausePlay();
    });
  }
};

TEST(PlaybackStress, RandomSeeksPlaysStopsAndEdits) {
  Watchdog dog(60);
  Stress s;
  // QX_STRESS_SEED replays the choices of a failed run (the threads'
  // timing still varies).
  unsigned seed = std::random_device{}();
  if (const char* env = std::getenv("QX_STRESS_SEED"); env && *env)
    seed = unsigned(std::strtoul(env, nullptr, 10));
  s.rnd.seed(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::printf("seed %u\n", seed);  // also for a run that crashes
  std::fflush(stdout);
  // Held as the player program holds it until its first frame is shown.
  ASSERT_TRUE(s.rig.Load(ColourMovie(80, 9), 6, 5, true));
  auto& player = *s.rig.player;
  std::thread painter([&] { s.Paint(); });
  player.SetMsPerFrame(1);
  int loops = 0;
  s.rig.doc.onStop = [&] {
    // Loop from the end-of-play callback now and then, as the main window
    // does with "Loop" on.
    if (s.Rand(3) == 0) {
      ++loops;
      s.PlayFrom(std::max(0, s.Frames() - 5));
    }
  };
  auto startsSeen = [&] {
    auto c = s.rig.doc.Calls();
    return int(std::count(c.begin(), c.end(), "StartAllSounds"));
  };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int iterations = 0;
  for (; iterations < 20000 && std::chrono::steady_clock::now() < deadline; ++iterations) {
    dog.Tick("operation");
    const int n = s.Frames();
    switch (s.Rand(10)) {
      case 0:
      case 1:
        dog.Tick("seek");
        player.SetCurrentFrame(s.Rand(n));
        s.CheckShown("seek");
        break;
      case 2:
      case 3:
        dog.Tick("play");
        s.PlayFrom(s.Rand(n));
        break;
      case 4:
        dog.Tick("stop");
        player.StopPlay(s.Rand(2) == 0);
        break;
      case 5:
        dog.Tick("pause");
        if (s.Rand(2)) player.PausePlay();
        else player.ResumePlay();
        break;
      case 6: {
        // An edit of a frame range: threads held, pictures released, both
        // restarted at the edited frame.
        dog.Tick("edit");
        player.StopPlay(true);
        auto* fm = s.rig.fm();
        int a = s.Rand(n), b = std::min(n - 1, a + s.Rand(10));
        fm->StopAllOperations(false);
        fm->ReleaseDrawItems(a, b);
        s.rig.buffer()->StartBuffer(a, false);
        s.rig.cache()->StartCache(a);
        break;
      }
      case 7:
        if (s.Rand(4) == 0) {
          dog.Tick("rebuild");
          player.StopPlay(true);
          player.SetFramesPerSec(20 + 5 * s.Rand(3));
          player.SetMsPerFrame(1);
        }
        break;
      case 8:
        dog.Tick("check");
        if (s.Rand(5) == 0) s.CheckFrames();
        break;
      default: {
        dog.Tick("pump");
        // Let the threads run, serving the callbacks; a loop started from
        // the end-of-play callback must start.
        int before = startsSeen();
        int loopsBefore = loops;
        Pump([&] { return false; }, s.Rand(5));
        if (loops != loopsBefore) {
          EXPECT_TRUE(Pump([&] { return startsSeen() > before; }, 20000)) << "a loop was lost";
        }
        break;
      }
    }
    thread::DrainSynchronizeQueue();
  }
  dog.Tick("end");
  s.CheckFrames();
  player.StopPlay(true);
  s.painting = false;
  painter.join();
  EXPECT_EQ(s.wrongPictures.load(), 0);
  EXPECT_EQ(s.tornPictures.load(), 0);
  EXPECT_GT(s.paints.load(), 0u);
  std::printf("%d operations, %d plays, %d loops\n", iterations, s.starts, loops);
}

// The panel's paint on the main thread while the movie plays: the composed
// picture is always the shown frame's own, and nothing races the threads
// that render and free pictures (ThreadSanitizer).
TEST(PlaybackStress, PaintingWhilePlayingComposesTheShownFrame) {
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(ColourMovie(120, 9), 4, 6));
  rig.player->SetScale(1.5f);
  std::atomic<bool> ended{false};
  rig.doc.onStop = [&] { ended = true; };
  rig.player->StartPlay(0, nullptr);
  int paints = 0, wrong = 0;
  const int pw = kW * 3 / 2, ph = kH * 3 / 2;
  Watchdog dog(60);
  while (!ended.load()) {
    dog.Tick("paint");
    engine::ZoSurfacePaint out;
    int32_t frame = -1;
    if (rig.player->DrawSurface(frame, {0, 0, pw, ph}, pw, ph, 0, 0, out) && out.image) {
      ++paints;
      // (14, 2) of the picture: in the frame's coloured corner, clear of
      // the arrow cursor at (0, 0).
      if (out.image->pixel(22, 3) != ExpectedPixel(*rig.player, frame)) ++wrong;
    }
    thread::DrainSynchronizeQueue();
  }
  EXPECT_GT(paints, 0);
  EXPECT_EQ(wrong, 0);
}

// A seek renders its frame on its own thread while the buffer thread is
// stopped mid-fill and the cache thread caches. Each seek shows its own
// frame; a stop taken elsewhere (as an edit takes it) returns only once
// that render is over, and nothing renders into the ring while it is held.
TEST(PlaybackStress, SeeksRacingTheDrawingThreadsShowTheirOwnFrame) {
  Watchdog dog(60);
  Stress s;
  const unsigned seed = std::random_device{}();
  s.rnd.seed(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ASSERT_TRUE(s.rig.Load(ColourMovie(150, 7), 6, 8));
  auto& player = *s.rig.player;
  std::thread painter([&] { s.Paint(); });
  auto seek = [&](int n, bool mustShow) {
    for (int i = 0; i < n; ++i) {
      dog.Tick("seek");
      const int f = s.Rand(s.Frames());
      player.SetCurrentFrame(f);  // no wait: the ring is still filling from the last one
      bool changed = false;
      auto pic = player.GetDrawItem(changed);
      if (mustShow) { EXPECT_NE(pic.item, nullptr) << "frame " << f; }
      if (pic.item && Corner(pic.item) != ExpectedPixel(player, f)) {
        ++s.wrongPictures;
        ADD_FAILURE() << "seek to " << f << " shows another frame's picture";
      }
    }
  };
  seek(400, true);

  std::atomic<bool> stopping{true};
  std::atomic<int> stops{0}, renderedWhileStopped{0};
  std::thread stopper([&] {
    while (stopping.load()) {
      s.rig.buffer()->StopBuffer();
      const uint64_t before = s.rig.buffer()->RenderedFrames();
      std::this_thread::yield();
      if (s.rig.buffer()->RenderedFrames() != before) ++renderedWhileStopped;
      s.rig.buffer()->StartBuffer(-1);
      ++stops;
      std::this_thread::yield();
    }
  });
  seek(400, false);
  stopping = false;
  stopper.join();
  EXPECT_GT(stops.load(), 0);
  EXPECT_EQ(renderedWhileStopped.load(), 0);
  // With nobody else stopping it, a seek shows its frame again.
  seek(20, true);
  s.CheckFrames();
  s.painting = false;
  painter.join();
  EXPECT_EQ(s.wrongPictures.load(), 0);
  EXPECT_EQ(s.tornPictures.load(), 0);
}

}  // namespace
}  // namespace qx::test
