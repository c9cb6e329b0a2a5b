#pragma once
// The server's side of the logging channel: registration as the server,
// taking records out one by one with their strings resolved, consistent
// looks at the client slots, and the channel's wall-clock times.
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/journix_base.h"
#include "diagnostics/journix_layout.h"

// A wall-clock time with the microseconds inside its millisecond.
struct MicroTime {
  journix::SystemTime time;
  uint32_t micro = 0;  // 0..999
};
// FILETIME-like units (100 ns since 1601-01-01, local) and back.
[[nodiscard]] int64_t ToFileTime(const MicroTime& t);
MicroTime FromFileTime(int64_t ft);
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
[[nodiscard]] int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);

// Records of one slot that writers discarded from the full ring: how many,
// and the channel counter (ms) of the first and the last (0 when none of
// them carried a time).
struct DroppedRecords {
  uint32_t count = 0;
  uint64_t firstMs = 0, lastMs = 0;
};

// One record taken out of the ring: a private copy and its decoded view
// (the view's strings point into the copy), with the records of its slot
// that were discarded before it.
struct TakenRecord {
  std::vector<uint8_t> bytes;
  journix::RecordView view;
  uint32_t repeat = 0;
  DroppedRecords dropped;
};

class CZoJournixServer : public CZoJournixBase {
 public:
  CZoJournixServer();  // registers as the server
  ~CZoJournixServer() override;

  [[nodiscard]] bool RegisterServer();
  // False when closed or the ring is empty.
  [[nodiscard]] bool TakeNextRecord(TakenRecord& out);
  // Takes the count of a slot's discarded records (false: none).
  [[nodiscard]] bool TakeDropped(uint32_t slot, DroppedRecords& out);
  // The slot's start counter, and a channel counter, in ms.
  uint64_t SlotStartMs(uint32_t slot);
  MicroTime ClockAtMs(uint64_t ms);

  MicroTime SlotStartTime(uint32_t slot);
  MicroTime ChannelClock();
  // Takes a new base time when the channel clock has drifted from the PC clock.
  void ResyncBaseTime();
  const journix::Geometry* Geometry() { return CheckedGeometry(); }

 private:
  MicroTime FromCounter(int64_t counter);
  [[nodiscard]] bool TakeDroppedLocked(const journix::Geometry& g, uint32_t slot, DroppedRecords& out);
};
