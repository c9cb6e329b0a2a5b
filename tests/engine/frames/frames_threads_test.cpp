// What the frame manager does with the drawing threads: counted stops and
// starts around every change of the frames, the frame request, and the
// release of pictures by owner.
#include <memory>
#include <vector>

#include "tests/engine/frames/frames_fixture.h"

namespace qx::test {
namespace {

using engine::ZoDrawItem;
using engine::ZoFrameManager;

struct Calls {
  int stops = 0, starts = 0, count = 0;  // count: stops not yet matched
  std::vector<int32_t> startFrames;
  std::vector<int32_t> released;
};

// Stands in for the buffer thread: renders a frame by attaching a new item
// it owns to the frame's real frame.
class FakeBuffer : public engine::ZoFrameBufferThread {
 public:
  explicit FakeBuffer(Calls& c) : c_(c) {}
  void StopBuffer() override {
    ++c_.stops;
    ++c_.count;
  }
  bool StartBuffer(int32_t frame, bool) override {
    ++c_.starts;
    c_.startFrames.push_back(frame);
    if (--c_.count > 0) return false;
    c_.count = 0;
    return true;
  }
  ZoDrawItem* GetFrameDrawItem(int32_t frame, bool playing) override {
    requests.push_back(frame);
    lastPlaying = playing;
    auto* f = fm->GetFrame(fm->FindRealFrame(frame, false));
    auto item = std::make_unique<ZoDrawItem>();
    item->owner = static_cast<const engine::ZoFrameBufferThread*>(this);
    if (!f->AttachDrawItem(item.get())) return f->DrawItem();
    items.push_back(std::move(item));
    return f->DrawItem();
  }
  void ReleaseFrame(int32_t frame) override {
    c_.released.push_back(frame);
    fm->GetFrame(frame)->ClearDrawItem();
  }
  ZoFrameManager* fm = nullptr;
  std::vector<std::unique_ptr<ZoDrawItem>> items;
  std::vector<int32_t> requests;
  bool lastPlaying = false;

 private:
  Calls& c_;
};

class FakeCache : public engine::ZoFrameCacheThread {
 public:
  explicit FakeCache(Calls& c) : c_(c) {}
  void StopCache() override {
    ++c_.stops;
    ++c_.count;
  }
  void StartCache(int32_t frame) override {
    ++c_.starts;
    c_.startFrames.push_back(frame);
    if (--c_.count < 0) c_.count = 0;
  }
  void ReleaseFrame(int32_t frame) override {
    c_.released.push_back(frame);
    fm->GetFrame(frame)->ClearDrawItem();
  }
  ZoFrameManager* fm = nullptr;

 private:
  Calls& c_;
};

class FrameThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // R D D R R R
    m.Add(rec::ScreenImage(0, 0, 800, 600));
    m.Add(rec::CursorPosition(1, 1), 120);
    m.Add(rec::CursorPosition(2, 1), 40);
    m.Add(rec::CursorPosition(3, 1), 40);
    movie = m.Load();
    fm = std::make_unique<ZoFrameManager>(movie.get());
    auto b = std::make_unique<FakeBuffer>(buffer);
    auto c = std::make_unique<FakeCache>(cache);
    b->fm = c->fm = fm.get();
    fb = b.get();
    fc = c.get();
    fm->SetDrawingThreads(std::move(b), std::move(c));
    fm->SetFramesPerSec(25);
    ASSERT_EQ(Table(*fm), (std::vector<FrameRow>{{R, 0, 2}, {D, 0, 2}, {D, 0, 2}, {R, 2, 3}, {R, 3, 4}, {R, 4, 5}}));
  }
  const void* BufferId() const { return static_cast<const engine::ZoFrameBufferThread*>(fb); }
  const void* CacheId() const { return static_cast<const engine::ZoFrameCacheThread*>(fc); }

  Calls buffer, cache;  // outlive the manager, which calls the fakes as it goes
  TestMovie m;
  std::unique_ptr<engine::ZoMovie> movie;
  std::unique_ptr<ZoFrameManager> fm;
  FakeBuffer* fb = nullptr;
  FakeCache* fc = nullptr;
};

TEST_F(FrameThreads, ABuildingStopsBothAndRestartsThemAtFrameZero) {
  EXPECT_EQ(buffer.stops, 1);
  EXPECT_EQ(cache.stops, 1);
  EXPECT_EQ(buffer.startFrames, std::vector<int32_t>{0});
  EXPECT_EQ(cache.startFrames, std::vector<int32_t>{0});
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(cache.count, 0);
}

TEST_F(FrameThreads, BracketsNest) {
  fm->StopAllOperations(false);
  fm->StopAllOperations(false);
  EXPECT_EQ(buffer.count, 2);
  fm->StartAllOperations(false);
  EXPECT_EQ(buffer.count, 1);  // one stop still open: the thread stays stopped
  fm->SetFramesPerSec(10);     // an operation inside the bracket
  EXPECT_EQ(buffer.count, 1);
  fm->StartAllOperations(false);
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(cache.count, 0);
  EXPECT_EQ(buffer.startFrames, (std::vector<int32_t>{0, -1, 0, -1}));
  EXPECT_EQ(cache.startFrames, (std::vector<int32_t>{0, -1, 0, -1}));
  // A rebuild restarts at frame 0.
  fm->StopAllOperations(true);
  fm->StartAllOperations(true);
  EXPECT_EQ(buffer.startFrames.back(), 0);
  EXPECT_EQ(buffer.count, 0);
  EXPECT_TRUE(FramesValid(*fm));
}

TEST_F(FrameThreads, SequenceFileLoadIsBracketedOnlyWhenItChangesFrames) {
  const std::string path = TestPath("seq.tse");
  ASSERT_TRUE(fm->Save(path));
  const int stops = buffer.stops;
  EXPECT_FALSE(fm->Load(TestPath("absent.tse")));
  EXPECT_EQ(buffer.stops, stops);
  ASSERT_TRUE(fm->Load(path));
  EXPECT_EQ(buffer.stops, stops + 1);
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(buffer.startFrames.back(), 0);
  EXPECT_EQ(cache.count, 0);
}

TEST_F(FrameThreads, FrameRequestAsksTheBufferOnlyForANewPicture) {
  auto s = fm->SelectFrame(0, true);
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(s.frame, 0);
  ASSERT_NE(s.item, nullptr);
  EXPECT_EQ(s.item, fm->GetFrame(0)->DrawItem());
  EXPECT_TRUE(fb->lastPlaying);
  // The same frame, and a dummy repeating it: no new picture.
  auto again = fm->SelectFrame(0, true);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.item, s.item);
  auto dummy = fm->SelectFrame(2, false);
  EXPECT_FALSE(dummy.changed);
  EXPECT_EQ(dummy.item, s.item);
  EXPECT_EQ(dummy.frame, 2);
  EXPECT_EQ(fb->requests, std::vector<int32_t>{0});
  // A real frame whose picture the cache holds: taken as it is.
  ZoDrawItem cached;
  cached.owner = CacheId();
  ASSERT_TRUE(fm->GetFrame(3)->AttachDrawItem(&cached));
  auto c = fm->SelectFrame(3, false);
  EXPECT_TRUE(c.changed);
  EXPECT_EQ(c.item, &cached);
  EXPECT_EQ(fb->requests, std::vector<int32_t>{0});
  // A frame without a picture: the buffer renders it.
  auto r = fm->SelectFrame(4, false);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(fb->requests, (std::vector<int32_t>{0, 4}));
  EXPECT_FALSE(fb->lastPlaying);
  EXPECT_EQ(r.item, fm->GetFrame(4)->DrawItem());
  fm->GetFrame(3)->ClearDrawItem();
}

TEST_F(FrameThreads, PicturesAreReleasedByTheirOwner) {
  fm->SelectFrame(4, false);  // buffer-owned picture on frame 4
  ZoDrawItem cached;
  cached.owner = CacheId();
  ASSERT_TRUE(fm->GetFrame(3)->AttachDrawItem(&cached));
  auto* handedOver = new ZoDrawItem;  // owner null: the manager frees it
  ASSERT_TRUE(fm->GetFrame(5)->AttachDrawItem(handedOver));
  EXPECT_FALSE(fm->GetFrame(5)->AttachDrawItem(&cached));  // the first one stays

  fm->ReleaseDrawItems(3, -1);
  EXPECT_EQ(buffer.released, std::vector<int32_t>{4});
  EXPECT_EQ(cache.released, std::vector<int32_t>{3});
  for (int32_t i = 3; i <= 5; ++i) EXPECT_EQ(fm->GetFrame(i)->DrawItem(), nullptr) << i;
  // The released frame was the one last handed out: asked for again.
  auto sel = fm->SelectFrame(4, false);
  EXPECT_TRUE(sel.changed);
  EXPECT_EQ(fb->requests, (std::vector<int32_t>{4, 4}));
  fm->ReleaseDrawItems(0, -1);
}

TEST_F(FrameThreads, ReleasingARealFrameForgetsThePictureItsDummiesShow) {
  auto shown = fm->SelectFrame(2, false);  // a dummy of frame 0
  ASSERT_NE(shown.item, nullptr);
  EXPECT_EQ(shown.item, fm->GetFrame(0)->DrawItem());
  fm->ReleaseDrawItems(0, 0);
  // Asking for the same dummy again must not hand out the released picture.
  auto again = fm->SelectFrame(2, false);
  EXPECT_TRUE(again.changed);
  EXPECT_EQ(again.item, fm->GetFrame(0)->DrawItem());
  EXPECT_EQ(fb->requests, (std::vector<int32_t>{2, 2}));
  fm->ReleaseDrawItems(0, -1);
}

TEST(FrameManager, CurrentFrameIsAHintClampedToTheFrames) {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::CursorPosition(1, 1), 40);
  Built b = Build(m);
  ASSERT_EQ(b.fm->GetNumFrames(), 2);
  b.fm->SetCurrentFrame(7);
  EXPECT_EQ(b.fm->GetCurrentFrame(), 7);
  EXPECT_EQ(b.fm->CurrentFrameClamped(), 1);
  b.fm->SetCurrentFrame(-3);
  EXPECT_EQ(b.fm->CurrentFrameClamped(), 0);
}

}  // namespace
}  // namespace qx::test
