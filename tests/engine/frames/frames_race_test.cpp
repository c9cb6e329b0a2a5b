// Pictures are attached to frames by compare-and-exchange from several
// threads; the player writes the current frame while others read it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/frames/zoframeinfo.h"
#include "engine/frames/zoframemanager.h"

namespace qx::test {
namespace {

using engine::ZoDrawItem;
using engine::ZOFRAME_INFO;

TEST(FrameRace, OneAttachWinsEachFrame) {
  constexpr int kFrames = 2000;
  std::vector<ZOFRAME_INFO> frames(kFrames);
  std::vector<ZoDrawItem> mine(kFrames), theirs(kFrames);
  std::atomic<int> wins{0};
  auto worker = [&](std::vector<ZoDrawItem>& items) {
    for (int i = 0; i < kFrames; ++i)
      if (frames[i].AttachDrawItem(&items[i])) {
        // The winner's item is what every reader sees from now on.
        EXPECT_EQ(frames[i].DrawItem(), &items[i]);
        wins.fetch_add(1);
      }
  };
  std::thread a(worker, std::ref(mine)), b(worker, std::ref(theirs));
  a.join();
  b.join();
  EXPECT_EQ(wins.load(), kFrames);
  for (auto& f : frames) f.ClearDrawItem();
}

TEST(FrameRace, OwnerChangesOnlyFromTheExpectedOwner) {
  int buffer = 0, cache = 0;
  ZoDrawItem item;
  item.owner = &buffer;
  std::atomic<int> handed{0};
  std::thread t1([&] { handed += item.ChangeOwner(&buffer, nullptr); });
  std::thread t2([&] { handed += item.ChangeOwner(&buffer, nullptr); });
  t1.join();
  t2.join();
  EXPECT_EQ(handed.load(), 1);
  EXPECT_FALSE(item.ChangeOwner(&buffer, &cache));
  EXPECT_EQ(item.owner.load(), nullptr);
}

TEST(FrameRace, CurrentFrameWrittenByThePlayer) {
  engine::ZoFrameManager fm(nullptr);
  std::atomic<bool> done{false};
  std::thread player([&] {
    for (int32_t f = 0; f < 200000; ++f) fm.SetCurrentFrame(f % 1000);
    done = true;
  });
  int32_t seen = 0;
  while (!done) seen = std::max(seen, fm.GetCurrentFrame());
  player.join();
  EXPECT_LT(seen, 1000);
  EXPECT_EQ(fm.CurrentFrameClamped(), 0);  // no frames
}

}  // namespace
}  // namespace qx::test
