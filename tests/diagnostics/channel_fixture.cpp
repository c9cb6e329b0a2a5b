/*
 * Staging tools for the channel tests. TestChannel reads and stores the ring's write, read and
 * wrap offsets, raw ring bytes and slot fields by byte offset, all unchecked, so tests can build
 * wrapped or damaged states. It also drains records through the base Read. The free functions
 * build text records and read little-endian fields.
 */
#include "tests/diagnostics/channel_fixture.h"

#include <cstring>

#include "platform/common/bytes.h"

using namespace journix;

// Stops at the first Read that fails, whether the ring is empty or the reader refused a record.
std::vector<std::vector<uint8_t>> TestChannel::Drain() {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> rec;
  while (Read(&rec, true, nullptr)) out.push_back(rec);
  return out;
}

uint32_t TestChannel::W() const { return U32(RingHeader().data() + ring::kWrite); }
uint32_t TestChannel::R() const { return U32(RingHeader().data() + ring::kRead); }
uint32_t TestChannel::Wrap() const { return U32(RingHeader().data() + ring::kWrap); }

void TestChannel::SetOffsets(uint32_t w, uint32_t r, uint32_t wrap) {
  auto h = RingHeader();
  qx::StoreLE<uint32_t>(h.data() + ring::kWrite, w);
  qx::StoreLE<uint32_t>(h.data() + ring::kRead, r);
  qx::StoreLE<uint32_t>(h.data() + ring::kWrap, wrap);
}

void TestChannel::Poke(uint32_t at, const std::vector<uint8_t>& bytes) {
  std::memcpy(RingData().data() + at, bytes.data(), bytes.size());
}

uint8_t* TestChannel::SlotField(uint32_t slotIndex, size_t off) { return SlotOf(slotIndex).data() + off; }

// The buffer is zero-filled, so the text ends with a zero byte: "abc" gives kCommonHeader + 4
// bytes, and that count is also written as the total size.
std::vector<uint8_t> TextRecord(uint32_t type, uint32_t slot, std::string_view text, uint64_t timeStamp) {
  std::vector<uint8_t> b(rec::kCommonHeader + text.size() + 1, 0);
  qx::StoreLE<uint32_t>(b.data() + rec::kType, type);
  qx::StoreLE<uint32_t>(b.data() + rec::kHeaderSize, rec::kCommonHeader);
  qx::StoreLE<uint32_t>(b.data() + rec::kTotalSize, static_cast<uint32_t>(b.size()));
  qx::StoreLE<uint32_t>(b.data() + rec::kSlot, slot);
  qx::StoreLE<uint64_t>(b.data() + rec::kTime, timeStamp);
  qx::StoreLE<uint32_t>(b.data() + rec::kText, rec::kCommonHeader);
  std::memcpy(b.data() + rec::kCommonHeader, text.data(), text.size());
  return b;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t off) {
  return qx::ReadLE<uint32_t>(std::span<const uint8_t>(b), off);
}
uint32_t U32(const uint8_t* p) { return qx::LoadLE<uint32_t>(p); }

// A record that DecodeRecord rejects comes back as "<bad>".
std::string RecordText(const std::vector<uint8_t>& r) {
  RecordView v;
  if (!DecodeRecord(r, v)) return "<bad>";
  return std::string(v.text);
}
