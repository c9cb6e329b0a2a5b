// The frame buffer ring and the key-frame cache on a real movie, with the
// test acting as the player thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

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
    auto* fm = rig.fm();
    Frames keys = KeyFrames();
    Frames cached = rig.cache()->CachedFrames();
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, keys);
    for (int f : keys) {
      engine::ZoDrawItem* item = fm->GetFrame(f)->DrawItem();
      ASSERT_NE(item, nullptr) << f;
      EXPECT_EQ(item->owner.load(), rig.cache()->Self()) << f;
      EXPECT_EQ(Corner(item), ExpectedPixel(*rig.player, f)) << f;
    }
  }
};

TEST_F(CacheTest, AStopReturnsOnlyOnceTheThreadRests) {
  auto* cache = rig.cache();
  rig.buffer()->StopBuffer();
  cache->StopCache();
  // The test stands for a buffer thread inside a render pass: the pictures
  // a new choice releases cannot be reused before the pass ends, so the
  // cache thread, restarted, waits in the middle of its step.
  engine::ZoRenderPass& pass = rig.buffer()->RenderPass();
  pass.Enter();
  cache->StartCache(0);
  Frames keys = KeyFrames();
  ASSERT_FALSE(keys.empty());
  ASSERT_TRUE(Pump([&] { return cache->CurrentFrame() == keys[0]; }));
  // Held in its step, not merely about to take it.
  ASSERT_TRUE(Pump([&] { return pass.Waiters() > 0; }));
  // Two stops from two threads (the player's and the main thread's): each
  // returns only after that step, however the thread was stopped before.
  std::atomic<int> returned{0};
  std::thread first([&] { cache->StopCache(); ++returned; });
  ASSERT_TRUE(Pump([&] { return cache->StopCount() == 1; }));
  std::thread second([&] { cache->StopCache(); ++returned; });
  ASSERT_TRUE(Pump([&] { return cache->StopCount() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(returned.load(), 0) << "a stop returned while the thread was still in its step";
  pass.Leave();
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

TEST(Cache, AKeyFrameAlreadyBufferedIsAdoptedNotRenderedAgain) {
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(ColourMovie(30), 12, 2));
  auto* fm = rig.fm();
  // Hold the cache while the buffer fills frames 0 to 10. Equal work in
  // frames 1 to 9 puts the two key frames at 3 and 6.
  fm->StopAllOperations(true);
  for (int f = 0; f < fm->GetNumFrames(); ++f) fm->GetFrame(f)->nComplexity = f >= 1 && f <= 9 ? 100 : 0;
  rig.buffer()->StartBuffer(0, false);
  ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
  ASSERT_EQ(rig.buffer()->KeptFrames().size(), 11u);
  for (int f : {3, 6}) ASSERT_NE(fm->GetFrame(f)->DrawItem(), nullptr) << f;
  const uint64_t renderedBefore = rig.cache()->RenderedFrames();
  rig.cache()->StartCache(0);  // key frames chosen now
  ASSERT_TRUE(rig.cache()->WaitIdle(20000));
  Frames cached = rig.cache()->CachedFrames();
  ASSERT_EQ(cached, (Frames{3, 6}));
  std::set<engine::ZoDrawItem*> items;
  for (int f : cached) {
    ASSERT_TRUE(fm->GetFrame(f)->bKeyFrame);
    engine::ZoDrawItem* item = fm->GetFrame(f)->DrawItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->owner.load(), rig.cache()->Self());
    EXPECT_EQ(Corner(item), ExpectedPixel(*rig.player, f));
    items.insert(item);
  }
  // Both were buffered: taken, not rendered again.
  EXPECT_EQ(rig.cache()->RenderedFrames(), renderedBefore);
  // The buffer gives those slots new pictures as it moves on; the cached
  // ones keep their frames' pictures.
  for (int f = 12; f < fm->GetNumFrames(); f += 3) rig.buffer()->GetFrameDrawItem(f, true);
  ASSERT_TRUE(rig.buffer()->WaitIdle(20000));
  for (int f : cached) {
    EXPECT_TRUE(items.count(fm->GetFrame(f)->DrawItem()));
    EXPECT_EQ(Corner(fm->GetFrame(f)->DrawItem()), ExpectedPixel(*rig.player, f));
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
      EXPECT_EQ(Corner(held.fm()->GetFrame(f)->DrawItem()), ExpectedPixel(*held.player, f)) << f;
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
