#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/format/actions.h"
#include "engine/format/recordpool.h"

using namespace qx::engine;

namespace {

std::unique_ptr<ActionRecord> Numbered(int32_t i) {
  auto r = std::make_unique<ActionRecord>(ActionRecord::Make(i % 3 ? kCursorPosition : kTextOut));
  r->Set(act::CursorPosition::X, i);
  r->SetDelay(static_cast<uint32_t>(i) * 7);
  return r;
}

bool Intact(const ActionRecord& r, int32_t i) {
  return r.Get(act::CursorPosition::X) == i && r.Delay() == static_cast<uint32_t>(i) * 7 &&
         r.Size() == (i % 3 ? 48 : 664) && r.BufferSize() == static_cast<size_t>(r.Size());
}

// Records made on a thread that has ended, freed on two other threads in
// any order: no record is lost or overwritten while others are freed and
// new ones made, and every block goes back once the last record in it has.
TEST(RecordPool, RecordsOutliveTheirThreadAndAreFreedAnywhere) {
  const size_t blocksBefore = recordpool::BlocksInUse();
  constexpr int32_t kCount = 120000;  // several blocks
  std::vector<std::unique_ptr<ActionRecord>> recs(kCount);
  std::thread maker([&] {
    for (int32_t i = 0; i < kCount; ++i) recs[static_cast<size_t>(i)] = Numbered(i);
  });
  maker.join();
  EXPECT_GT(recordpool::BlocksInUse(), blocksBefore + 1);

  // Every other record freed on a second thread while this one makes and
  // frees records of its own.
  std::thread freer([&] {
    for (size_t i = 0; i < recs.size(); i += 2) recs[i].reset();
  });
  for (int32_t i = 0; i < kCount; ++i) {
    auto tmp = Numbered(-i);
    ASSERT_TRUE(Intact(*tmp, -i));
  }
  freer.join();
  for (size_t i = 1; i < recs.size(); i += 2) ASSERT_TRUE(Intact(*recs[i], static_cast<int32_t>(i))) << i;
  for (size_t i = recs.size(); i-- > 1;)
    if (i % 2) recs[i].reset();
  // This thread's current block stays; the maker's are all back.
  EXPECT_LE(recordpool::BlocksInUse(), blocksBefore + 1);
}

TEST(RecordPool, CopiesMovesAndWideningKeepTheBytes) {
  ActionRecord a = ActionRecord::Make(kKeyPress);
  a.Set(act::KeyPress::ScanCode, 0x2D);
  ActionRecord b = a;  // copy: its own bytes
  b.Set(act::KeyPress::ScanCode, 0x2E);
  EXPECT_EQ(a.Get(act::KeyPress::ScanCode), 0x2Du);
  ActionRecord c = std::move(b);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(c.Get(act::KeyPress::ScanCode), 0x2Eu);
  c.Widen(3000);
  EXPECT_EQ(c.Size(), 3000);
  EXPECT_EQ(c.Get(act::KeyPress::ScanCode), 0x2Eu);
  EXPECT_EQ(c.Get(Field<uint32_t>{2996}), 0u);
  a = c;
  EXPECT_EQ(a.Size(), 3000);
  a = ActionRecord();
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(a.Size(), 0);

  // A record wider than the pooled sizes: its bytes come from the heap.
  ActionRecord wide = ActionRecord::Make(kBookmark);
  wide.SetString(act::Bookmark::Text, "kept");
  wide.Widen(static_cast<int32_t>(recordpool::kMaxPooled) + 100);
  auto held = std::make_unique<ActionRecord>(std::move(wide));
  EXPECT_EQ(held->GetString(act::Bookmark::Text), "kept");
  EXPECT_EQ(held->Size(), static_cast<int32_t>(recordpool::kMaxPooled) + 100);
  held.reset();

  // Beyond the pooled sizes the heap serves; both kinds free the same way.
  void* big = recordpool::Allocate(recordpool::kMaxPooled + 1);
  void* small = recordpool::Allocate(24);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 16, 0u);
  recordpool::Free(big, recordpool::kMaxPooled + 1);
  recordpool::Free(small, 24);
}

}  // namespace
