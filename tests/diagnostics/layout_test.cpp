// The channel area's layout, ring placement and record formats.
#include <gtest/gtest.h>

#include <cstring>

#include "diagnostics/journix_layout.h"
#include "platform/common/bytes.h"
#include "platform/kernel/kernel.h"
#include "tests/diagnostics/channel_fixture.h"

using namespace journix;

namespace {

// Reads the little-endian 32-bit word at a byte offset, the form in which every header and slot
// field in these tests is stored.
uint32_t At(const std::vector<uint8_t>& a, size_t off) { return qx::LoadLE<uint32_t>(a.data() + off); }

TEST(JournixLayout, FreshLayout3AtExactOffsets) {
  std::vector<uint8_t> a(kLayout3.totalSize, 0);
  LayOut(a, 3);
  // The header words follow one sum: 21 slots of 121'550 bytes after a 128-byte header put the
  // ring header at 128 + 2'552'550 = 2'552'678. The ring data starts 20 bytes later at 2'552'698,
  // and 5'000'000 ring bytes bring the total to 7'552'698.
  EXPECT_EQ(At(a, 0), 128u);
  EXPECT_EQ(At(a, 4), 7'552'698u);
  EXPECT_EQ(At(a, 8), 3u);
  EXPECT_EQ(At(a, 32), 121'550u);
  EXPECT_EQ(At(a, 36), 21u);
  EXPECT_EQ(At(a, 40), 128u);
  EXPECT_EQ(At(a, 48), 2'552'678u);
  EXPECT_EQ(At(a, 52), 5'000'000u);
  EXPECT_EQ(At(a, 56), 2'552'698u);
  // Both leading words of the ring header hold 20, the same gap that separates the ring header
  // from the ring data.
  EXPECT_EQ(At(a, 2'552'678), 20u);
  EXPECT_EQ(At(a, 2'552'682), 20u);
  // Slots 0, 1, 17 and 20 cover the first, the second, a middle and the last of the 21 slots, and
  // every field is checked relative to the slot's own start.
  for (uint32_t i : {0u, 1u, 17u, 20u}) {
    const uint32_t s = 128 + i * 121'550;
    SCOPED_TRACE(i);
    // Each slot packs its parts back to back after a 144-byte slot header: 256 bytes from +144,
    // 261 from +400, 261 from +661, 500 from +922, two 60'000-byte tables from +1'422 and +61'422,
    // and 128 bytes from +121'422. The last part ends exactly at the slot size of 121'550.
    const std::pair<size_t, uint32_t> fields[] = {
        {0, 144},           {72, 60'000},  {80, s + 1'422},    {88, 60'000},  {96, s + 61'422},
        {100, 256},         {104, s + 144}, {108, 261},        {112, s + 400}, {116, 261},
        {120, s + 661},     {124, 500},    {128, s + 922},     {136, 128},    {140, s + 121'422}};
    for (auto [off, v] : fields) EXPECT_EQ(At(a, s + off), v) << "slot field +" << off;
  }
}

TEST(JournixLayout, Layout2Numbers) {
  std::vector<uint8_t> a(kLayout3.totalSize, 0);
  LayOut(a, 2);
  // Layout 2 has a 112-byte header and 121'414-byte slots, so its ring header lands at 112 + 21 ×
  // 121'414 = 2'549'806. Each slot is 136 bytes shorter: 8 come from the slot header, which shifts
  // every in-slot offset by 8, and 128 from the last field, since the thread table already ends at
  // 61'414 + 60'000 = 121'414.
  EXPECT_EQ(At(a, 0), 112u);
  EXPECT_EQ(At(a, 4), 7'549'826u);
  EXPECT_EQ(At(a, 48), 2'549'806u);
  EXPECT_EQ(At(a, 56), 2'549'826u);
  const uint32_t s = 112 + 121'414;  // slot 1
  EXPECT_EQ(At(a, s + 0), 136u);
  EXPECT_EQ(At(a, s + 80), s + 1'414);
  EXPECT_EQ(At(a, s + 96), s + 61'414);
  EXPECT_EQ(At(a, s + 128), s + 914);
}

// One row of the placement table holds the write offset, the read offset and the record size, then
// the expected result.
struct PlaceCase {
  uint32_t w, r, n;
  bool fits, wrap;
  uint32_t at;
};

// The rows show that a record fits only if it leaves at least one byte free, so the write offset
// never lands on the read offset, which the rows treat as an empty ring. At the ring's end,
// placement wraps to 0 only when the read offset lies strictly beyond n. For w = 10 and r = 30, 20
// bytes are free, so a record of 19 fits and one of 20 does not.
TEST(JournixLayout, RingPlacementTable) {
  constexpr uint32_t S = 1000;
  const PlaceCase cases[] = {
      {10, 30, 19, true, false, 10},    // w < r: 20 free, 19 needed
      {10, 30, 20, false, false, 0},    // exactly n free: would make w == r
      {900, 10, 100, true, false, 900}, // ends exactly at the ring's end
      {900, 10, 101, false, false, 0},  // r = 10 is not beyond 101
      {1000, 30, 29, true, true, 0},    // at the end: wrap when r lies beyond n
      {1000, 30, 30, false, false, 0},  // r == n is not beyond
      {950, 0, 60, false, false, 0},    // reader at 0: no wrap possible
      {500, 500, 500, true, false, 500},// empty ring, room up to the end
      {800, 800, 300, true, true, 0},   // empty ring, wraps before its read offset
      {800, 800, 800, false, false, 0}, // would end on the read offset
      {0, 0, 1000, true, false, 0},     // the whole ring, once
      {0, 0, 1001, false, false, 0},    // larger than the ring
      {0, 0, 0, false, false, 0},       // nothing to place
      {1001, 0, 10, false, false, 0},   // offsets outside the ring
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "w=" << c.w << " r=" << c.r << " n=" << c.n);
    Placement p = PlaceRecord(c.w, c.r, S, c.n);
    EXPECT_EQ(p.fits, c.fits);
    // When a record does not fit, wrap and at are left unchecked.
    if (c.fits) {
      EXPECT_EQ(p.wrap, c.wrap);
      EXPECT_EQ(p.at, c.at);
    }
  }
  // The reader follows the wrap mark only while the writer is behind it.
  EXPECT_EQ(OldestAt(10, 60, 60), 0u);
  // Here the first argument is still below the third, but the second is not at the mark, so the
  // second comes back unchanged.
  EXPECT_EQ(OldestAt(10, 40, 60), 40u);
  EXPECT_EQ(OldestAt(50, 20, 20), 20u);  // stale mark ignored
  EXPECT_EQ(OldestAt(50, 50, 50), 50u);
}

// RecordTimeStamp subtracts its third argument from the second and scales the result by the first,
// taken as ticks per second. For example, 36'000'000'000'000 ticks at 10^9 per second are 36'000
// s, or 36'000'000'000 µs. Multiplying those ticks by 1'000'000 first would reach 3.6 × 10^19,
// past the int64 limit of about 9.22 × 10^18.
TEST(JournixLayout, TimeStampsDoNotOverflow) {
  const int64_t tenHoursNs = 36'000'000'000'000;  // x 1,000,000 overflows 64 bits
  EXPECT_EQ(RecordTimeStamp(1'000'000'000, tenHoursNs + 5, 5), 36'000'000'000);
  EXPECT_EQ(RecordTimeStamp(3'000'000'000, 3'000'000'000 * 7200LL, 0), 7'200'000'000);
  EXPECT_EQ(RecordTimeStamp(0, 1'500, 500), 1'000'000);  // tick counts in ms
}

TEST(JournixLayout, DecodeValidatesStrings) {
  // The record is a zeroed 72-byte header followed by four NUL-terminated strings, and each
  // string's offset from the record start is kept for the header's offset list.
  std::vector<uint8_t> r(72, 0);
  auto put = [&](size_t off, uint32_t v) { qx::StoreLE<uint32_t>(r.data() + off, v); };
  std::string strs[] = {"HKEY_CURRENT_USER", "Software\\X", "Value", "42"};
  std::vector<uint32_t> offs;
  for (auto& s : strs) {
    offs.push_back(static_cast<uint32_t>(r.size()));
    r.insert(r.end(), s.begin(), s.end());
    r.push_back(0);
  }
  // The header words set here are the type at +0, the header length 72 at +4, the total length at
  // +8, the string count at +48 and one offset per string from +52. The value name's offset
  // therefore sits at +60.
  put(0, kRegistryValue);
  put(4, 72);
  put(8, static_cast<uint32_t>(r.size()));
  put(48, 4);
  for (int i = 0; i < 4; ++i) put(52 + 4 * i, offs[i]);
  // DecodeRecord still succeeds when one string is bad: it flags the view as malformed and leaves
  // that string empty. It returns false only for a length that overruns the buffer or an unknown
  // type.
  RecordView v;
  ASSERT_TRUE(DecodeRecord(r, v));
  EXPECT_FALSE(v.malformed);
  EXPECT_EQ(v.rootName, "HKEY_CURRENT_USER");
  EXPECT_EQ(v.keyPath, "Software\\X");
  EXPECT_EQ(v.valueName, "Value");
  EXPECT_EQ(v.valueData, "42");
  EXPECT_EQ(v.words48[0], 4u);

  put(60, static_cast<uint32_t>(r.size()) + 100);  // value name outside the record
  ASSERT_TRUE(DecodeRecord(r, v));
  EXPECT_TRUE(v.malformed);
  EXPECT_EQ(v.valueName, "");
  r.back() = 'x';  // last string no longer terminated inside the record
  // Restoring the value name's offset leaves the unterminated last string as the only fault.
  put(60, offs[2]);
  ASSERT_TRUE(DecodeRecord(r, v));
  EXPECT_TRUE(v.malformed);
  EXPECT_EQ(v.valueData, "");

  put(8, static_cast<uint32_t>(r.size()) + 1);  // claims more than it has
  EXPECT_FALSE(DecodeRecord(r, v));
  // The length is restored so that the unknown type alone causes the failure.
  put(8, static_cast<uint32_t>(r.size()));
  put(0, 16);  // unknown type
  EXPECT_FALSE(DecodeRecord(r, v));
}

TEST(JournixLayout, ThreadTableRenameAndOverflow) {
  // A thread entry takes 20 bytes plus the name and its NUL, so "MainThread" uses 20 + 11 = 31
  // bytes. The count and used arrays are little-endian words that each call updates.
  std::vector<uint8_t> table(100, 0);
  uint8_t count[4] = {}, used[4] = {};
  ASSERT_TRUE(NameThreadInTable(table, count, used, 7, "MainThread"));
  EXPECT_EQ(qx::LoadLE<uint32_t>(used), 20u + 11u);
  ASSERT_TRUE(NameThreadInTable(table, count, used, 7, "MainThread"));  // same name: nothing added
  EXPECT_EQ(qx::LoadLE<uint32_t>(count), 1u);
  // A new name for a known thread appends a fresh entry and zeroes the word at +8 of the old one.
  // The count grows to 2, while lookups find only the live entry.
  ASSERT_TRUE(NameThreadInTable(table, count, used, 7, "Worker"));
  EXPECT_EQ(qx::LoadLE<uint32_t>(count), 2u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(table.data() + 8), 0u) << "old entry is dead";
  EXPECT_EQ(ThreadNameInTable(table, qx::LoadLE<uint32_t>(used), 7), "Worker");
  // 31 + 27 bytes used; 20 + 30 more do not fit in 100.
  EXPECT_FALSE(NameThreadInTable(table, count, used, 8, std::string(29, 'n')));
  // The refused add leaves the count and the existing name untouched.
  EXPECT_EQ(qx::LoadLE<uint32_t>(count), 2u);
  EXPECT_EQ(ThreadNameInTable(table, qx::LoadLE<uint32_t>(used), 7), "Worker");
}

TEST(JournixLayout, ModuleTableAddsOnce) {
  // A module entry is 32 bytes followed by the NUL-terminated name and folder. "quellix-player"
  // ends at 32 + 15 = 47 and "/usr/bin" adds 9, so the second entry starts at 56.
  std::vector<uint8_t> table(120, 0);
  uint8_t count[4] = {}, used[4] = {};
  ModuleEntry a{0x400000, 0x1000, "quellix-player", "/usr/bin"};
  EXPECT_EQ(AddModule(table, count, used, a), 0);
  // Adding an equal entry again returns the existing entry's offset, 0, and adds nothing.
  EXPECT_EQ(AddModule(table, count, used, a), 0);
  EXPECT_EQ(qx::LoadLE<uint32_t>(count), 1u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(table.data() + 28), 32u + 15u) << "folder offset = 32 + name length";
  ModuleEntry b{0x7000, 0x10, "libc.so.6", "/lib"};
  int64_t off = AddModule(table, count, used, b);
  EXPECT_EQ(off, 32 + 15 + 9);
  ModuleEntry back;
  ASSERT_TRUE(ReadModule(table, qx::LoadLE<uint32_t>(used), static_cast<uint32_t>(off), back));
  EXPECT_EQ(back.name, "libc.so.6");
  EXPECT_EQ(back.folder, "/lib");
  EXPECT_EQ(back.handle, 0x7000u);
  // The second entry takes 32 + 10 + 5 = 47 bytes and ends at 103. This one needs 32 + 16 + 3 = 51
  // more, which runs past 120, so AddModule returns -1.
  EXPECT_EQ(AddModule(table, count, used, ModuleEntry{1, 1, "too-long-to-fit", "/x"}), -1);
}

// A layout-2 area with one client slot, its tables and two records.
void FillLayout2(std::span<uint8_t> a) {
  LayOut(a, 2);
  auto put = [&](size_t off, uint32_t v) { qx::StoreLE<uint32_t>(a.data() + off, v); };
  put(12, 1);
  qx::StoreLE<uint64_t>(a.data() + 16, 1'000'000'000);
  put(28, 0xDEADBEEF);
  qx::StoreLE<uint64_t>(a.data() + 64, 123456789);
  StoreSystemTime(a.data() + 72, SystemTime{2024, 5, 3, 17, 10, 20, 30, 400});
  Geometry g;
  // ReadGeometry on the layout-2 area supplies the offsets that SetSlotString and SlotField use
  // below.
  ASSERT_TRUE(ReadGeometry(a, g));
  // Slot 3 of the layout-2 area starts at 112 + 3 × 121'414.
  const uint32_t s = 112 + 3 * 121'414;
  put(s + 8, 1);
  put(s + 12, 2);
  put(s + 16, 2);
  put(s + 20, 4321);
  put(s + 24, 0xABCD);
  qx::StoreLE<uint64_t>(a.data() + s + 32, 555);
  a[s + 57] = 1;
  put(s + 60, 9);
  put(s + 64, 1);
  SetSlotString(a, g, 3, slot::kNameCap, slot::kNameOff, "old-prog");
  SetSlotString(a, g, 3, slot::kFolderCap, slot::kFolderOff, "/opt/old");
  SetSlotString(a, g, 3, slot::kSessionCap, slot::kSessionOff, "/var/s.jxs");
  SetSlotString(a, g, 3, slot::kDescCap, slot::kDescOff, "a description");
  // The module and thread tables keep their count and used words in the slot header, at +68/+76
  // and +84/+92.
  ASSERT_EQ(AddModule(SlotField(a, g, 3, slot::kModuleCap, slot::kModuleOff), a.data() + s + 68, a.data() + s + 76,
                      ModuleEntry{0x1000, 0x2000, "old-prog", "/opt/old"}),
            0);
  ASSERT_TRUE(NameThreadInTable(SlotField(a, g, 3, slot::kThreadCap, slot::kThreadOff), a.data() + s + 84,
                                a.data() + s + 92, 77, "OldThread"));
  auto r1 = TextRecord(kInfo, 3, "first");
  auto r2 = TextRecord(kWarning, 3, "second");
  // The two records sit back to back from ring byte 4000, and the ring header word at +8 is set
  // just past both of them.
  std::memcpy(a.data() + g.ringData + 4000, r1.data(), r1.size());
  std::memcpy(a.data() + g.ringData + 4000 + r1.size(), r2.data(), r2.size());
  put(g.ringHeader + 8, static_cast<uint32_t>(4000 + r1.size() + r2.size()));
  put(g.ringHeader + 12, 4000);
  put(g.ringHeader + 16, 77777);
}

// After conversion, the header carries layout-3 numbers while the words copied from layout 2 keep
// their values. These are +16, +28, +64 and the time at +72, and the 16 header bytes that layout 2
// lacked read as zero.
void ExpectConverted(std::span<uint8_t> a) {
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + 0), 128u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + 4), 7'552'698u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + 8), 3u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + 28), 0xDEADBEEFu);
  EXPECT_EQ(qx::LoadLE<uint64_t>(a.data() + 16), 1'000'000'000u);
  EXPECT_EQ(qx::LoadLE<uint64_t>(a.data() + 64), 123456789u);
  EXPECT_EQ(LoadSystemTime(a.data() + 72).milliseconds, 400);
  EXPECT_EQ(qx::LoadLE<uint64_t>(a.data() + 112), 0u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + 120), 0u);
  Geometry g;
  ASSERT_TRUE(ReadGeometry(a, g));
  // Slot 3 now starts at 128 + 3 × 121'550, and its strings and tables sit at the layout-3 offsets
  // traced in the first test.
  const uint32_t s = 128 + 3 * 121'550;
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + s + 0), 144u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + s + 8), 1u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + s + 12), 2u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + s + 16), 2u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + s + 20), 4321u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + s + 24), 0xABCDu);
  EXPECT_EQ(qx::LoadLE<uint64_t>(a.data() + s + 32), 555u);
  EXPECT_EQ(a[s + 57], 1);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + s + 60), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + s + 144)), "old-prog");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + s + 400)), "/opt/old");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + s + 661)), "/var/s.jxs");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + s + 922)), "a description");
  EXPECT_EQ(a[s + 121'422], 0) << "project name empty";
  ModuleEntry m;
  ASSERT_TRUE(ReadModule(std::span<const uint8_t>(a.data() + s + 1'422, 60'000),
                         qx::LoadLE<uint32_t>(a.data() + s + 76), 0, m));
  EXPECT_EQ(m.name, "old-prog");
  EXPECT_EQ(ThreadNameInTable(std::span<const uint8_t>(a.data() + s + 61'422, 60'000),
                              qx::LoadLE<uint32_t>(a.data() + s + 92), 77),
            "OldThread");
  // This is the layout-3 ring header. Its words at +12 and +16 are carried over, and the first
  // record's text sits 48 bytes into the record at the new ring data start.
  const uint32_t rh = 2'552'678;
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + rh + 12), 4000u);
  EXPECT_EQ(qx::LoadLE<uint32_t>(a.data() + rh + 16), 77777u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + 2'552'698 + 4000 + 48)), "first");
}

TEST(JournixLayout, Layout2ImageConvertedInPlace) {
  // The buffer already holds layout 3, which needs 7'552'698 - 7'549'826 = 2'872 bytes more than
  // layout 2, with 100 bytes to spare.
  std::vector<uint8_t> a(kLayout3.totalSize + 100, 0);
  FillLayout2(a);
  bool newBase = true;
  qx::Error why;
  ASSERT_TRUE(ConvertToLayout3(a, &newBase, &why)) << why.Message();
  EXPECT_FALSE(newBase);
  ExpectConverted(a);
}

TEST(JournixLayout, DamagedHeadersAreRefused) {
  std::vector<uint8_t> a(kLayout3.totalSize, 0);
  LayOut(a, 3);
  Geometry g;
  ASSERT_TRUE(ReadGeometry(a, g));
  struct Damage {
    size_t off;
    uint32_t value;
  };
  // Each damage changes one header word of a good copy: total 30'000'000, 22 slots instead of 21,
  // slot size 200'000, a first slot at 16 inside the header, ring size 5'000'001, ring data at
  // 2'552'679 inside the 20-byte ring header, and version 9. Each must be refused with a reason.
  for (Damage d : {Damage{4, 30'000'000}, Damage{36, 22}, Damage{32, 200'000}, Damage{40, 16},
                   Damage{52, 5'000'001}, Damage{56, 2'552'679}, Damage{8, 9}}) {
    auto copy = a;
    qx::StoreLE<uint32_t>(copy.data() + d.off, d.value);
    qx::Error why;
    EXPECT_FALSE(ReadGeometry(copy, g, &why)) << "+" << d.off;
    EXPECT_FALSE(why.Empty());
  }
  // A slot string whose offset points outside its slot reads as nothing.
  auto copy = a;
  ASSERT_TRUE(ReadGeometry(copy, g));
  // Slot 0's name offset word at 128 + 104 now points 121'500 bytes into the slot. Its 256-byte
  // capacity would then run to 121'756, past the slot's 121'550 bytes.
  qx::StoreLE<uint32_t>(copy.data() + 128 + 104, 128 + 121'500);
  EXPECT_TRUE(SlotField(copy, g, 0, slot::kNameCap, slot::kNameOff).empty());
  qx::StoreLE<uint32_t>(copy.data() + 128 + 104, 100);  // inside the header
  EXPECT_TRUE(SlotField(copy, g, 0, slot::kNameCap, slot::kNameOff).empty());
  // The slots are numbered 0 to 20, so index 21 has no start.
  EXPECT_TRUE(SlotStart(copy, g, 21).empty());
}

// A live channel finds a layout-2 area left by an older program and
// converts it; its records are still read in order.
TEST(JournixChannel, OpenConvertsLayout2Area) {
  // The layout-2 image is written into shared memory under the channel's mapping name before
  // OpenChannel runs, so the channel finds this area already present.
  auto old = qx::kernel::SharedMemory::Create(kMappingName, kMappingSize);
  ASSERT_TRUE(old);
  FillLayout2({old->Data(), old->Size()});
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  EXPECT_EQ(ch.Version(), 3u);
  ExpectConverted(ch.Area());
  // Draining returns the two records from the converted ring in the order they were written.
  auto recs = ch.Drain();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(RecordText(recs[0]), "first");
  EXPECT_EQ(RecordText(recs[1]), "second");
  EXPECT_EQ(qx::LoadLE<int32_t>(ch.SlotOf(3).data() + slot::kPending), 0);
}

}  // namespace
