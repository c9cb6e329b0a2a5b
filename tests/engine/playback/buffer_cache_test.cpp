// The frame buffer ring and the key-frame cache on a real movie, with the
// test acting as the player thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "engine/render/zoframerenderer.h"
#include "tests/engine/playback/playback_fixture.h"

namespace qx::test {
namespace {

using Frames = std::vector<int32_t>;

struct BufferTest : ::testing::Test {
  PlayerRig rig;
  // Ring of 5: four frames kept.
  void SetUp() override {
    ASSERT_TRUE(rig.Load(ColourMovie(30, 10), 5, 0));
    ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
  }
  engine::ZoDrawItem* ItemOf(int f) { return rig.fm()->GetFrame(f)->DrawItem(); }
};

TEST_F(BufferTest, PlayingFromTheStartFillsAllButOneSlot) {
  EXPECT_EQ(rig.buffer()->KeptFrames(), (Frames{0, 1, 2, 3}));
  for (int f : {0, 1, 2, 3}) EXPECT_EQ(Corner(ItemOf(f)), ExpectedPixel(*rig.player, f));
  EXPECT_EQ(ItemOf(4), nullptr);
  // Each frame shown frees the slots before it and buffering goes on.
  engine::ZoDrawItem* item = rig.buffer()->GetFrameDrawItem(2, true);
  EXPECT_EQ(Corner(item), ExpectedPixel(*rig.player, 2));
  ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
  EXPECT_EQ(rig.buffer()->KeptFrames(), (Frames{2, 3, 4, 5}));
  EXPECT_EQ(ItemOf(0), nullptr);
}

TEST_F(BufferTest, AFrameFarAheadWhilePlayingDropsTheOldest) {
  engine::ZoDrawItem* item = rig.buffer()->GetFrameDrawItem(20, true);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item, ItemOf(20));
  EXPECT_EQ(Corner(item), ExpectedPixel(*rig.player, 20));
  ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
  Frames kept = rig.buffer()->KeptFrames();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], 20);
  for (int f : {0, 1, 2, 3}) EXPECT_EQ(ItemOf(f), nullptr) << f;
}

TEST_F(BufferTest, SteppingBackWhileStoppedDropsTheNewest) {
  engine::ZoDrawItem* item = rig.buffer()->GetFrameDrawItem(15, false);
  EXPECT_EQ(Corner(item), ExpectedPixel(*rig.player, 15));
  ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
  // The frame asked for goes to the front; 3, the newest, made room.
  EXPECT_EQ(rig.buffer()->KeptFrames(), (Frames{15, 0, 1, 2}));
  EXPECT_EQ(ItemOf(3), nullptr);
}

TEST_F(BufferTest, DummyFramesResolveToTheirRealFrame) {
  int dummy = -1;
  for (int f = 0; f < rig.fm()->GetNumFrames() && dummy < 0; ++f)
    if (f > 8 && rig.fm()->GetFrame(f)->IsDummy()) dummy = f;
  ASSERT_GT(dummy, 0);
  const int real = rig.fm()->FindRealFrame(dummy, false);
  engine::ZoDrawItem* item = rig.buffer()->GetFrameDrawItem(dummy, true);
  EXPECT_EQ(item, ItemOf(real));
  EXPECT_EQ(ItemOf(dummy), nullptr);  // never rendered itself
  EXPECT_EQ(Corner(item), ExpectedPixel(*rig.player, dummy));
  ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
  Frames kept = rig.buffer()->KeptFrames();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), dummy), 0);
}

TEST_F(BufferTest, SelectFrameHandsOutEachFramesOwnPicture) {
  for (int f : {7, 8, 25, 1, 1, 29, 12}) {
    engine::ZoSelectedFrame sel = rig.fm()->SelectFrame(f, false);
    EXPECT_EQ(sel.frame, f);
    EXPECT_EQ(Corner(sel.item), ExpectedPixel(*rig.player, f)) << f;
  }
}

TEST(CacheDistribution, KeyFramesSplitTheWorkEvenly) {
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(ColourMovie(12), 3, 0));
  auto* fm = rig.fm();
  const int n = fm->GetNumFrames();
  fm->StopAllOperations(true);
  auto setWork = [&](std::vector<int64_t> c, std::vector<int> noDrawing = {}) {
    for (int f = 0; f < n; ++f) {
      auto* p = fm->GetFrame(f);
      p->nComplexity = f < int(c.size()) ? c[f] : 0;
      p->bHasDrawing = 1;
      p->bKeyFrame = 0;
    }
    for (int f : noDrawing) fm->GetFrame(f)->bHasDrawing = 0;
  };
  auto keys = [&] {
    Frames k;
    for (int f = 0; f < n; ++f)
      if (fm->GetFrame(f)->bKeyFrame) k.push_back(f);
    return k;
  };
  std::vector<int64_t> even(10, 100);
  struct Case {
    int size;
    std::vector<int64_t> work;
    std::vector<int> noDrawing;
    int from;
    Frames want;
    int first;
  } cases[] = {
      {4, even, {}, 0, {2, 4, 6, 8}, 2},
      {4, even, {4}, 0, {2, 5, 6, 8}, 2},     // a frame without drawing is passed over
      {0, even, {}, 0, {}, 1},                // no cache: no key frame
      {4, std::vector<int64_t>(10, 0), {}, 0, {}, 1},  // no work after the start
      {1, {0, 0, 0, 0, 0, 900, 100}, {}, 0, {5}, 5},
  };
  for (const auto& c : cases) {
    rig.cache()->SetCacheSize(c.size);
    setWork(c.work, c.noDrawing);
    EXPECT_EQ(rig.cache()->DistributeKeyFrames(c.from), c.first) << c.size;
    EXPECT_EQ(keys(), c.want) << c.size;
  }
  // Choosing again from frame 5 keeps the key frames before it.
  rig.cache()->SetCacheSize(4);
  setWork(even);
  rig.cache()->DistributeKeyFrames(0);
  EXPECT_EQ(rig.cache()->DistributeKeyFrames(5), 6);
  EXPECT_EQ(keys(), (Frames{2, 4, 6, 8}));
  EXPECT_EQ(rig.cache()->CacheCapacity(), 4);
  // With a walk bound, no more key frames than the walks need however many
  // slots there are: each frame costs its work and a share per action.
  rig.cache()->SetCacheSize(10);
  rig.cache()->SetWalkBound(3 * (100 + engine::ZoCacheManager::kActionCost));
  setWork(even);
  EXPECT_EQ(rig.cache()->DistributeKeyFrames(0), 3);
  EXPECT_EQ(keys(), (Frames{3, 6, 9}));
  fm->StartAllOperations(false);
}

// Key frames spread over the movie, all cached, the buffer at rest.
struct CacheTest : ::testing::Test {
  PlayerRig rig;
  void SetUp() override {
    ASSERT_TRUE(rig.Load(ColourMovie(30), 3, 3));
    ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
    ASSERT_TRUE(rig.cache()->WaitIdle(20000));
    ASSERT_GE(rig.cache()->CacheCapacity(), 2);
    ASSERT_EQ(int(rig.cache()->CachedFrames().size()), rig.cache()->CacheCapacity());
  }
  Frames KeyFrames() {
    Frames keys;
    for (int f = 0; f < rig.fm()->GetNumFrames(); ++f)
      if (rig.fm()->GetFrame(f)->bKeyFrame) keys.push_back(f);
    return keys;
  }
  void ExpectKeyFramesCached() {
    Frames keys = KeyFrames();
    Frames cached = rig.cache()->CachedFrames();
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, keys);
    for (int f : keys) EXPECT_EQ(KeptCorner(rig.cache(), f), ExpectedPixel(*rig.player, f)) << f;
  }
};

TEST_F(CacheTest, AStopReturnsOnlyOnceTheThreadRests) {
  auto* cache = rig.cache();
  const Frames keys = KeyFrames();
  ASSERT_FALSE(keys.empty());
  // The first key frame also in the ring: the cache takes its picture from
  // there, cursor and all.
  engine::ZoDrawItem* buffered = rig.buffer()->GetFrameDrawItem(keys[0], false);
  ASSERT_NE(buffered, nullptr);
  rig.buffer()->StopBuffer();
  cache->StopCache();
  ASSERT_EQ(rig.fm()->GetFrame(keys[0])->DrawItem(), buffered);
  // The test stands for the painter drawing that cursor: the cache thread,
  // restarted, waits in the middle of its step.
  std::unique_lock<std::mutex> painting(buffered->cursor.canvas);
  cache->StartCache(0);
  ASSERT_EQ(KeyFrames(), keys);
  ASSERT_TRUE(Pump([&] { return cache->CurrentFrame() == keys[0]; }));
  // Held in its step (inside its render pass), not merely about to take it.
  ASSERT_TRUE(Pump([&] { return (cache->RenderPass().Mark() & 1) != 0; }));
  // Two stops from two threads (the player's and the main thread's): each
  // returns only after that step, however the thread was stopped before.
  std::atomic<int> returned{0};
  std::thread first([&] { cache->StopCache(); ++returned; });
  ASSERT_TRUE(Pump([&] { return cache->StopCount() == 1; }));
  std::thread second([&] { cache->StopCache(); ++returned; });
  ASSERT_TRUE(Pump([&] { return cache->StopCount() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(returned.load(), 0) << "a stop returned while the thread was still in its step";
  painting.unlock();
  first.join();
  second.join();
  // At rest: nothing changes until the last stop is undone.
  const uint64_t rendered = cache->RenderedFrames();
  const Frames cached = cache->CachedFrames();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cache->RenderedFrames(), rendered);
  EXPECT_EQ(cache->CachedFrames(), cached);
  cache->StartCache(-1);
  cache->StartCache(-1);
  ASSERT_TRUE(cache->WaitIdle(20000));
  ExpectKeyFramesCached();
  rig.buffer()->StartBuffer(-1);
}

TEST_F(CacheTest, AnEditRightAfterAPlayChoosesItsKeyFramesAgain) {
  auto* fm = rig.fm();
  auto* cache = rig.cache();
  const int from = KeyFrames()[1];
  std::atomic<int> shown{-1};
  rig.player->StartPlay(0, [&](int32_t f, int32_t) { shown = f; });
  ASSERT_TRUE(Pump([&] { return shown.load() >= 1; }));
  rig.player->StopPlay(true);
  // The edit, before the end-of-play callbacks have been served.
  fm->StopAllOperations(false);
  fm->ReleaseDrawItems(from, -1);
  rig.buffer()->StartBuffer(from, false);
  cache->StartCache(from);
  ASSERT_TRUE(Pump([&] { return rig.doc.stops == 1; }));
  ASSERT_TRUE(cache->WaitIdle(20000));
  // Chosen again after the key frames before the edited one, and all
  // cached; a choice lost to the play's stop would leave the released key
  // frames without pictures.
  EXPECT_GE(cache->CacheCapacity(), 2);
  EXPECT_EQ(int(cache->CachedFrames().size()), cache->CacheCapacity());
  ExpectKeyFramesCached();
}

// A movie of a larger screen whose frames each add a picture of one kind
// of screen content, a rectangle and a cursor move.
enum class Content { kFlat, kText, kNoise };

MovieBuilder ContentMovie(Content kind, int frames) {
  constexpr int w = 256, h = 192, pw = 128, ph = 96;
  MovieBuilder b;
  b.Add(rec::MovieDescription(w, h));
  b.AddImage(rec::ScreenImage(0, 0), Image{w, h, std::vector<uint32_t>(size_t(w) * h, 0x00808080)}, true);
  std::mt19937 r(uint32_t(kind) + 1);
  for (int f = 0; f < frames; ++f) {
    Image img{pw, ph, std::vector<uint32_t>(size_t(pw) * ph)};
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        uint32_t& px = img.px[size_t(y) * pw + x];
        switch (kind) {
          case Content::kFlat: px = 0x00101010u * uint32_t(f % 15 + 1); break;
          case Content::kText: px = (y % 12 < 9 && (r() % 3 == 0)) ? 0x00202020u : 0x00FFFFFFu; break;
          case Content::kNoise: px = r() & 0xFFFFFFu; break;
        }
      }
    b.AddImage(rec::ScreenImage(int(r() % (w - pw)), int(r() % (h - ph))), img, kind != Content::kNoise)
        .Delay(f == 0 ? 0 : 40);
    b.Add(rec::Rectangle(r() & 0xFFFFFF, 20, 10, int(r() % (w - 20)), int(r() % (h - 10))));
    b.Add(rec::CursorPosition(int(r() % w), int(r() % h)));
  }
  return b;
}

bool SamePicture(const gdi::Image32& a, const gdi::Image32& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

// Each frame as a player without a cache draws it.
std::vector<gdi::Image32> FreshFrames(const MovieBuilder& movie) {
  PlayerRig fresh;
  fresh.file = "fresh.bdm";
  EXPECT_TRUE(fresh.Load(movie, 3, 0));
  std::vector<gdi::Image32> out;
  for (int f = 0; f < fresh.fm()->GetNumFrames(); ++f) {
    engine::ZoDrawItem* item = fresh.buffer()->GetFrameDrawItem(f, false);
    out.emplace_back();
    if (item) { EXPECT_TRUE(out.back().Create(item->surface.width(), item->surface.height(), false)); }
    if (item)
      gdi::BitBlt(out.back(), {0, 0, item->surface.width(), item->surface.height()}, item->surface,
                  0, 0);
  }
  return out;
}

TEST(Cache, KeptPicturesComeBackAsDrawnAndSeeksFromThemLandRight) {
  for (Content kind : {Content::kFlat, Content::kText, Content::kNoise}) {
    SCOPED_TRACE(int(kind));
    const MovieBuilder movie = ContentMovie(kind, 24);
    const std::vector<gdi::Image32> fresh = FreshFrames(movie);
    PlayerRig rig;
    ASSERT_TRUE(rig.Load(movie, 3, 5));
    ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
    ASSERT_TRUE(rig.cache()->WaitIdle(20000));
    const Frames keys = rig.cache()->CachedFrames();
    ASSERT_GE(keys.size(), 4u);
    ASSERT_EQ(int(fresh.size()), rig.fm()->GetNumFrames());
    EXPECT_GT(rig.cache()->CacheBytes(), 0u);
    // The kept pictures, decompressed, are the frames as drawn.
    for (int k : keys) {
      gdi::Image32 kept;
      ASSERT_TRUE(kept.Create(256, 192, false, 0));
      ASSERT_TRUE(rig.cache()->DrawKeyFrame(k, &kept, nullptr, nullptr, nullptr)) << k;
      EXPECT_TRUE(SamePicture(kept, fresh[size_t(k)])) << "key frame " << k;
    }
    // With the buffer's pictures gone, every frame is drawn from the key
    // frame before it (or from the first picture) and is the frame drawn
    // afresh.
    rig.buffer()->Init();
    const uint64_t replayedBefore = rig.player->GetRenderer()->ReplayCount();
    for (int f = 0; f < rig.fm()->GetNumFrames(); ++f) {
      gdi::Image32 s;
      gdi::Bitmap cursor;
      int hx = 0, hy = 0;
      rig.player->GetRenderer()->DrawFrame(s, &cursor, &hx, &hy, f, false);
      EXPECT_TRUE(SamePicture(s, fresh[size_t(f)])) << "frame " << f;
    }
    // Each frame replayed only its own records after the key frame: far
    // fewer than a walk from the first picture each time.
    const uint64_t replayed = rig.player->GetRenderer()->ReplayCount() - replayedBefore;
    EXPECT_LT(replayed, uint64_t(rig.fm()->GetNumFrames()) * 3 * 6);
  }
}

// The player program's start: the first frame is rendered alone, and the
// ring and the cache fill only once it is shown, to what they hold without
// the hold.
struct FirstFrameFirstTest : ::testing::Test {
  PlayerRig held, plain;
  void SetUp() override {
    plain.file = "plain.bdm";
    ASSERT_TRUE(held.Load(ColourMovie(30, 10), 5, 3, true));
    ASSERT_TRUE(plain.Load(ColourMovie(30, 10), 5, 3));
    for (PlayerRig* r : {&held, &plain}) {
      ASSERT_TRUE(r->buffer()->WaitIdle(20000));
      ASSERT_TRUE(r->cache()->WaitIdle(20000));
    }
    // Key frames are chosen while held; only their pictures wait.
    ASSERT_GE(held.cache()->CacheCapacity(), 2);
    ASSERT_EQ(held.cache()->CacheCapacity(), plain.cache()->CacheCapacity());
    ASSERT_EQ(held.buffer()->KeptFrames(), (Frames{0}));
    ASSERT_EQ(held.buffer()->RenderedFrames(), 1u);
    ASSERT_EQ(held.cache()->RenderedFrames(), 0u);
    ASSERT_TRUE(held.cache()->CachedFrames().empty());
  }
  void ExpectFilledAsPlain() {
    for (PlayerRig* r : {&held, &plain}) {
      ASSERT_TRUE(r->buffer()->WaitIdle(20000));
      ASSERT_TRUE(r->cache()->WaitIdle(20000));
    }
    EXPECT_EQ(held.cache()->CachedFrames(), plain.cache()->CachedFrames());
    for (int f : held.cache()->CachedFrames())
      EXPECT_EQ(KeptCorner(held.cache(), f), ExpectedPixel(*held.player, f)) << f;
    for (int f : held.buffer()->KeptFrames())
      EXPECT_EQ(Corner(held.fm()->GetFrame(f)->DrawItem()), ExpectedPixel(*held.player, f)) << f;
  }
};

TEST_F(FirstFrameFirstTest, ShowingTheFirstFrameLetsTheRingAndCacheFill) {
  // A start from an edit bracket renders nothing more while held.
  held.fm()->StopAllOperations(false);
  held.fm()->StartAllOperations(false);
  ASSERT_TRUE(held.buffer()->WaitIdle(20000));
  EXPECT_EQ(held.buffer()->KeptFrames(), (Frames{0}));
  held.player->SetCurrentFrame(0);
  plain.player->SetCurrentFrame(0);
  bool changed = false;
  EXPECT_EQ(Corner(held.player->GetDrawItem(changed).item), ExpectedPixel(*held.player, 0));
  // Chosen, not yet on the screen (a window not yet shown paints later).
  ASSERT_TRUE(held.buffer()->WaitIdle(20000));
  EXPECT_EQ(held.buffer()->KeptFrames(), (Frames{0}));
  EXPECT_TRUE(held.cache()->CachedFrames().empty());
  // The panel paints it.
  int32_t frame = -1;
  engine::ZoSurfacePaint paint;
  ASSERT_TRUE(held.player->DrawSurface(frame, {0, 0, kW, kH}, kW, kH, 0, 0, paint));
  held.player->PictureShown();
  ExpectFilledAsPlain();
  EXPECT_EQ(held.buffer()->KeptFrames(), plain.buffer()->KeptFrames());
  EXPECT_EQ(held.buffer()->KeptFrames(), (Frames{0, 1, 2, 3}));
}

TEST_F(FirstFrameFirstTest, FramesAskedForWhileHeldAreRenderedThenAPlayReleases) {
  // An export or a tool may ask for frames before anything is shown.
  for (int f : {20, 7}) {
    engine::ZoDrawItem* item = held.buffer()->GetFrameDrawItem(f, false);
    EXPECT_EQ(Corner(item), ExpectedPixel(*held.player, f)) << f;
  }
  ASSERT_TRUE(held.buffer()->WaitIdle(20000));
  Frames kept = held.buffer()->KeptFrames();
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (Frames{0, 7, 20}));
  EXPECT_TRUE(held.cache()->CachedFrames().empty());
  std::atomic<int> last{-1};
  held.player->StartPlay(0, [&](int32_t f, int32_t) { last = f; });
  ASSERT_TRUE(Pump([&] { return held.doc.stops == 1; }));
  EXPECT_EQ(last.load(), held.fm()->GetNumFrames() - 1);
  ExpectFilledAsPlain();
}

}  // namespace
}  // namespace qx::test
