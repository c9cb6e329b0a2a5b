// The live channel: opening, writing and reading records in the ring.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/common/bytes.h"
#include "platform/kernel/kernel.h"
#include "tests/diagnostics/channel_fixture.h"

using namespace journix;

namespace {

constexpr uint32_t S = kRingSize;

std::vector<std::string> Texts(const std::vector<std::vector<uint8_t>>& recs) {
  std::vector<std::string> out;
  for (auto& r : recs) out.push_back(RecordText(r));
  return out;
}

// A text record padded to exactly `size` bytes.
std::vector<uint8_t> SizedRecord(const std::string& text, uint32_t size) {
  // Resizing pads with zeros and the total-size field is rewritten, so the record claims exactly
  // size bytes while its text offset still finds the text; size must be at least the unpadded
  // record's size.
  auto r = TextRecord(kInfo, 0, text);
  r.resize(size, 0);
  qx::StoreLE<uint32_t>(r.data() + rec::kTotalSize, size);
  return r;
}

TEST(JournixChannel, FreshArea) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  auto a = ch.Area();
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + 8), 3u);
  EXPECT_EQ(qx::LoadLE<uint16_t>(a.data() + 12), 1);
  EXPECT_EQ(qx::LoadLE<uint64_t>(a.data() + 16), 1'000'000'000u);
  EXPECT_EQ(a[24], 0);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + 88), 0u);
  SystemTime base = LoadSystemTime(a.data() + 72);
  EXPECT_GE(base.year, 2020);
  EXPECT_GE(base.month, 1);
  // This value is set when the area is laid out; the second opener must see the same one, which
  // shows it did not lay the area out again.
  EXPECT_NE(qx::LoadLE<uint64_t>(a.data() + 64), 0u);
  EXPECT_EQ(ch.W(), 0u);
  EXPECT_EQ(ch.R(), 0u);
  EXPECT_EQ(ch.Wrap(), 0u);
  for (uint32_t i = 0; i < kSlotCount; ++i) EXPECT_EQ(U32(ch.SlotField(i, slot::kState)), 0u);
  EXPECT_TRUE(qx::kernel::NamedObjectExists(kMappingName));
  // A second opener sees the same area and lays nothing out again.
  TestChannel other;
  ASSERT_TRUE(other.OpenChannel());
  EXPECT_EQ(qx::LoadLE<uint64_t>(other.Area().data() + 64), qx::LoadLE<uint64_t>(a.data() + 64));
}

TEST(JournixChannel, ExactlyFullGapIsNotUsed) {
  for (uint32_t size : {100u, 99u}) {
    SCOPED_TRACE(size);
    TestChannel ch;
    ASSERT_TRUE(ch.OpenChannel(0));
    // Oldest record A at 1100..1200 (up to the wrap mark), then B at 0..1000.
    ch.Poke(1100, SizedRecord("A", 100));
    ch.Poke(0, SizedRecord("B", 1000));
    // W 1000, R 1100 and wrap 1200 leave a free gap of 100 bytes between W and R. A 100-byte C
    // would make W reach R, which reads as an empty ring, so A is discarded first. A 99-byte C
    // leaves one byte free and keeps all three records.
    ch.SetOffsets(1000, 1100, 1200);
    ASSERT_TRUE(ch.Write(SizedRecord("C", size), true));
    EXPECT_EQ(Texts(ch.Drain()),
              size == 100 ? std::vector<std::string>({"B", "C"}) : std::vector<std::string>({"A", "B", "C"}));
    ch.Close();
  }
}

TEST(JournixChannel, RecordEndingAtRingEndThenWrap) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel(0));
  ch.SetOffsets(S - 100, S - 100, 0);
  ASSERT_TRUE(ch.Write(SizedRecord("end", 100), true));
  EXPECT_EQ(ch.W(), S);
  // The 60-byte record cannot go past S, so it starts at 0: W becomes 60, and the wrap mark S
  // records where the older data ends.
  ASSERT_TRUE(ch.Write(SizedRecord("start", 60), true));
  EXPECT_EQ(ch.W(), 60u);
  EXPECT_EQ(ch.Wrap(), S);
  EXPECT_EQ(Texts(ch.Drain()), (std::vector<std::string>{"end", "start"}));
  EXPECT_EQ(ch.R(), 60u);
}

TEST(JournixChannel, StaleWrapMarkIgnored) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel(0));
  ch.SetOffsets(300, 300, 300);  // empty ring, mark left from an old wrap
  // The reader must read both records in order past offset 300, rather than treat the old mark as
  // the end of the data.
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "one"), true));
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "two"), true));
  EXPECT_EQ(Texts(ch.Drain()), (std::vector<std::string>{"one", "two"}));
}

TEST(JournixChannel, FullRingDiscardsOldestAndCountsPending) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel(0));
  const uint32_t n = 100'000;
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(ch.Write(SizedRecord(std::to_string(i), n), true));
  // After 60 writes the ring holds 49 records. With false as the second argument the write is
  // refused rather than made room for, since the drain still starts at "11" (60 − 49).
  EXPECT_FALSE(ch.Write(SizedRecord("no wait", n), false));
  auto recs = ch.Drain();
  // 5,000,000 / 100,000 = 50 records at most, less one for the gap.
  ASSERT_EQ(recs.size(), 49u);
  EXPECT_EQ(RecordText(recs.front()), "11");
  EXPECT_EQ(RecordText(recs.back()), "59");
  // Pending counts slot 0's records still in the ring; discards and reads both lower it, so it
  // ends at 0.
  EXPECT_EQ(qx::LoadLE<int32_t>(ch.SlotField(0, slot::kPending)), 0);
}

TEST(JournixChannel, RecordLargerThanRingLeavesRingAlone) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel(0));
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "kept"), true));
  std::vector<uint8_t> huge = SizedRecord("huge", S + 1);
  // A record of S + 1 bytes can never fit, so it is refused before anything is discarded, and
  // "kept" survives.
  EXPECT_FALSE(ch.Write(huge, true));
  EXPECT_EQ(Texts(ch.Drain()), (std::vector<std::string>{"kept"}));
}

TEST(JournixChannel, RepeatCounters) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel(0));
  for (uint64_t ts : {500u, 500u, 500u, 600u}) ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "x", ts), true));
  std::vector<uint8_t> r;
  std::vector<uint32_t> repeats;
  // The value 99 shows that each Read writes the counter. Three records with the same stamp number
  // 0, 1 and 2; the change to 600 restarts the count at 0.
  uint32_t rep = 99;
  while (ch.Read(&r, true, &rep)) repeats.push_back(rep);
  EXPECT_EQ(repeats, (std::vector<uint32_t>{0, 1, 2, 0}));
}

TEST(JournixChannel, CloseRecordFreesSlot) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel(20));
  qx::StoreLE<uint32_t>(ch.SlotField(20, slot::kState), 1);
  ASSERT_TRUE(ch.Write(TextRecord(kClosed, 20, ""), true));
  // Writing the close record does not free the slot. The reader frees it on seeing the record,
  // even when peeking with false, while the pending count drops only when the record is removed.
  EXPECT_EQ(U32(ch.SlotField(20, slot::kState)), 1u);
  std::vector<uint8_t> r;
  ASSERT_TRUE(ch.Read(&r, false, nullptr));  // peeking frees it too
  EXPECT_EQ(U32(ch.SlotField(20, slot::kState)), 0u);
  EXPECT_EQ(qx::LoadLE<int32_t>(ch.SlotField(20, slot::kPending)), 1);
  // A null destination removes the record without copying it.
  ASSERT_TRUE(ch.Read(nullptr, true, nullptr));
  EXPECT_EQ(qx::LoadLE<int32_t>(ch.SlotField(20, slot::kPending)), 0);
  EXPECT_FALSE(ch.Read(&r, true, nullptr));
}

TEST(JournixChannel, MalformedRecordsAreSkippedNotFollowed) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel(0));
  // A well-framed record naming slot 99: skipped, the next one is read.
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 99, "bad slot"), true));
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "good"), true));
  EXPECT_EQ(Texts(ch.Drain()), (std::vector<std::string>{"good"}));

  // A size reaching past the write offset: nothing after it can be trusted.
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "a"), true));
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "b"), true));
  const uint32_t at = ch.R();
  // A total size of 4,000,000 reaches past W, so the reader cannot find the next record, drops
  // everything and sets R to W.
  qx::StoreLE<uint32_t>(ch.RingData().data() + at + rec::kTotalSize, 4'000'000);
  std::vector<uint8_t> r;
  EXPECT_FALSE(ch.Read(&r, true, nullptr));
  EXPECT_EQ(ch.R(), ch.W());

  // Unknown type and a size below the header: likewise.
  for (uint32_t bad : {0u, 16u}) {
    ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "c"), true));
    // For bad 0 the total size becomes 20, below the header; for bad 16 the type field becomes 16.
    qx::StoreLE<uint32_t>(ch.RingData().data() + ch.R() + (bad ? rec::kType : rec::kTotalSize), bad ? bad : 20);
    EXPECT_FALSE(ch.Read(&r, true, nullptr));
  }

  // Offsets outside the ring are repaired by the next writer.
  ch.SetOffsets(S + 10, 5, 0);
  // Reading alone does not repair the offsets, and it fails.
  EXPECT_FALSE(ch.Read(&r, true, nullptr));
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "after"), true));
  EXPECT_EQ(Texts(ch.Drain()), (std::vector<std::string>{"after"}));
}

TEST(JournixChannel, DamagedHeaderRefusesAccess) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel(0));
  ASSERT_TRUE(ch.Write(TextRecord(kInfo, 0, "one"), true));
  // Another program scribbles a new version and a ring beyond the area.
  qx::StoreLE<uint32_t>(ch.Area().data() + hdr::kRingSize, 0xFFFFFFF0u);
  qx::StoreLE<uint32_t>(ch.Area().data() + hdr::kVersion, 2);
  // Once the header no longer checks out, writing and reading are both refused, even with a record
  // already in the ring.
  EXPECT_FALSE(ch.Write(TextRecord(kInfo, 0, "two"), true));
  std::vector<uint8_t> r;
  EXPECT_FALSE(ch.Read(&r, true, nullptr));
}

}  // namespace
